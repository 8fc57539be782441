/*
 * Tests how AppState's setting flows end for DPI, polling rate, wheel mode and pointer
 * acceleration. Each flow is spawned as a coroutine and driven by draining the executor and
 * advancing the fake clock. It is then answered through the scripted orchestrator, or through the
 * fake acceleration service, which answers without one. After each run the tests check the span
 * log, the single analytics capture, the apply status left on the device model, whether the active
 * profile changed and was saved, and whether the device model's mirrors were refreshed. freshState
 * rebuilds everything before each table row, so rows cannot leak state into one another.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app_state_setting_flows_test {

using namespace korvel::testing;

// Expected message of an unsupported acceleration status; one case also feeds it to the fake
// service as a write error.
constexpr const char* unsupportedText = "The desktop did not report pointer acceleration support for this mouse.";

// Expected properties of the setting-change capture, in whole milliseconds; for example ("dpi",
// 250, "failed") is what a DPI write ending after 250.7 ms in failure must report.
KorvelAnalyticsProperties settingEvent(const std::string& category, int64_t milliseconds, const std::string& outcome) {
    return {{KorvelAnalyticsProperty::settingCategory, KorvelAnalyticsValue::category(category)},
            {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(milliseconds)},
            {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(outcome)}};
}

// The observability log is compared as a whole vector, so the span must finish before the
// completion capture is recorded.
std::vector<std::string> flowLog(const std::string& spanOutcome) {
    return {"span.start device.setting_write", "span.finish device.setting_write " + spanOutcome,
            "capture device_setting_change_completed"};
}

// Every test starts from freshState, because the constructor calls it once; table-driven tests
// call it again per row.
class AppStateSettingFlowsTest : public AppStateFixture {
protected:
    AppStateSettingFlowsTest() { freshState(); }

    // Two profiles, the active one with a mapping, and device mirrors left stale (empty), so that
    // a test sees whether a flow refreshed them.
    void freshState() {
        // New stores for each run, so the write count and the captures that makeState wires in
        // start from zero.
        defaults = std::make_shared<InMemoryUserDefaults>();
        observability = std::make_shared<RecordingObservabilityClient>();
        // The fake system outlives freshState, so the acceleration fake's queued reads, recorded
        // writes, error and read counter are reset by hand.
        system->acceleration->nextReads.clear();
        system->acceleration->writes.clear();
        system->acceleration->writeError.reset();
        system->acceleration->reads = 0;
        makeState();
        connectDevice();
        // Adds a second, inactive profile named "Default Copy", so that summary checks see a
        // profile the flow must leave alone.
        profiles().duplicateProfile(profiles().profiles().front());
        // Gives the active profile one mapping, which mirrorsRefreshed needs in order to tell a
        // refreshed mirror from an empty one.
        profiles().setButtonMapping(AppButtonMapping{uuids->makeUUID(), "Back", 0x53, ButtonAction::disabled()});
        // Empties both mirrors after setup, so that only a flow that refreshes them can make them
        // match the profiles model again.
        device().setActiveButtonMappings({});
        device().setRuntimeProfiles({});
        // Taken after the setup's own saves, so that a comparison counts only saves made by the
        // flow under test.
        savesBefore = defaults->writeCount;
    }

    FakeMouseAccelerationService& acceleration() { return *system->acceleration; }
    const AppProfile& activeProfile() { return *profiles().activeProfile(); }
    // The non-empty check matters: without it, an empty mirror would match too if the mappings
    // were ever empty.
    bool mirrorsRefreshed() {
        return !device().activeButtonMappings().empty() &&
               device().activeButtonMappings() == profiles().buttonMappings() &&
               device().runtimeProfiles() == profiles().runtimeProfiles();
    }
    bool mirrorsStale() { return device().activeButtonMappings().empty() && device().runtimeProfiles().empty(); }
    // Records every accelerationApplyStatus change in order. Reassigning the member subscription
    // replaces any earlier observer, and keeping it in the fixture keeps the observer alive for
    // the whole run.
    void recordAccelerationStatuses() {
        accelerationStatuses.clear();
        subscription = device().observe([this](DeviceModel::Field field) {
            if (field == DeviceModel::Field::accelerationApplyStatus)
                accelerationStatuses.push_back(device().accelerationApplyStatus());
        });
    }

    // Write count of the defaults store right after freshState's setup.
    std::size_t savesBefore = 0;
    std::vector<SettingApplyStatus> accelerationStatuses;
    // Holds the observer installed by recordAccelerationStatuses.
    ChangeNotifier<DeviceModel::Field>::Subscription subscription;
};

// DPI and report rate share one body; each table row runs for both.
struct DeviceSetting {
    const char* category;
    const char* call;
    int64_t value;
    // Starts the flow for a value; spawn turns the returned awaitable into a task the test can
    // finish or cancel.
    std::function<asio::awaitable<void>(AppState&, int64_t)> apply;
    // Member-function pointers, called with .* so that one test body can set and read whichever
    // status belongs to the setting.
    void (DeviceModel::*setStatus)(SettingApplyStatus);
    const SettingApplyStatus& (DeviceModel::*status)() const;
    // The profile field the setting lands in when confirmed, read with .*.
    int64_t AppProfile::*field;
};

// 800 DPI and 500 Hz both differ from the fresh profile's 1600 and 1000, so a changed profile
// shows up in the comparison.
const DeviceSetting deviceSettings[] = {
    {"dpi", "setDPI", 800, [](AppState& state, int64_t value) { return state.applyDPI(value); },
     &DeviceModel::setDpiApplyStatus, &DeviceModel::dpiApplyStatus, &AppProfile::dpi},
    {"polling_rate", "setPollingRate", 500,
     [](AppState& state, int64_t value) { return state.applyPollingRate(value); }, &DeviceModel::setPollingApplyStatus,
     &DeviceModel::pollingApplyStatus, &AppProfile::pollingRateHz},
};

// Runs each of the nine cases for both settings, 18 runs in all. The outcome follows the
// orchestrator's answer, the cancellation and the active profile, not the status left. For
// example, "overtaken by a newer confirmed write" leaves a confirmed status but answers nothing,
// so it is reported as failed. A cancelled task whose value is still confirmed reports succeeded,
// but when nothing is confirmed it reports cancelled.
TEST_F(AppStateSettingFlowsTest, DeviceValueWritesEndWithOneOutcome) {
    const struct {
        const char* name;
        SettingApplyStatus statusLeft; // what the orchestrator leaves when it answers
        bool confirmed;
        bool activeProfile;
        bool cancelTask;
        const char* outcome;
        const char* spanOutcome;
    } cases[] = {
        {"confirmed", SettingApplyStatus::confirmed(), true, true, false, "succeeded", "succeeded"},
        {"confirmed after the task was cancelled", SettingApplyStatus::confirmed(), true, true, true, "succeeded",
         "succeeded"},
        {"confirmed without an active profile", SettingApplyStatus::confirmed(), true, false, false, "unavailable",
         "unavailable"},
        {"dropped as stale", SettingApplyStatus::idle(), false, true, false, "cancelled", "cancelled"},
        {"rejected by the device", SettingApplyStatus::failed("Requested 800, but read back 400."), false, true, false,
         "failed", "failed"},
        {"not offered", SettingApplyStatus::unsupported("800 is not reported by this device."), false, true, false,
         "failed", "failed"},
        {"overtaken by a newer write still applying", SettingApplyStatus::applying(), false, true, false, "failed",
         "failed"},
        {"overtaken by a newer confirmed write", SettingApplyStatus::confirmed(), false, true, false, "failed",
         "failed"},
        {"task cancelled while a newer write applies", SettingApplyStatus::applying(), false, true, true, "cancelled",
         "cancelled"},
    };
    for (const auto& setting : deviceSettings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(setting.category) + ": " + c.name);
            freshState();
            // With no active profile, a confirmed write reports "unavailable" and falls into the
            // branch where nothing changes.
            if (!c.activeProfile) profiles().setActiveProfile(std::nullopt);
            const auto profilesBefore = profiles().profiles();

            // The first drain runs the flow up to its pending orchestrator call.
            auto task = spawn(setting.apply(*state, setting.value));
            drain();
            // Cancelled only after the call is issued, so the cancellation meets an answer that is
            // still coming.
            if (c.cancelTask) task.cancel();
            // 250.7 ms elapse, and the capture reports 250, since durations are truncated to whole
            // milliseconds.
            advance(250ms + 700us);
            (device().*setting.setStatus)(c.statusLeft);
            orchestrator().answer<std::optional<int64_t>>(
                setting.call, c.confirmed ? std::optional<int64_t>(setting.value) : std::nullopt);
            drain();

            ASSERT_TRUE(task.isFinished());
            // Exactly one device call, formatted like "setDPI(800)", whatever the outcome.
            EXPECT_EQ(orchestrator().calls(),
                      std::vector<std::string>{fmt::format("{}({})", setting.call, setting.value)});
            EXPECT_EQ(observability->log, flowLog(c.spanOutcome));
            ASSERT_EQ(observability->captures.size(), 1u);
            EXPECT_EQ(observability->captures[0].properties, settingEvent(setting.category, 250, c.outcome));
            // Each capture must already carry sanitized properties.
            EXPECT_EQ(observability->unsanitizedCaptures, 0);
            // The status is the orchestrator's to set.
            EXPECT_EQ((device().*setting.status)(), c.statusLeft);

            // Only a success writes the value into the active profile, saves it, and refreshes
            // both mirrors.
            if (std::string(c.outcome) == "succeeded") {
                EXPECT_EQ(activeProfile().*setting.field, setting.value);
                EXPECT_GT(defaults->writeCount, savesBefore);
                EXPECT_TRUE(mirrorsRefreshed());
            } else {
                // Every other outcome, "unavailable" included, must leave the profiles, the store
                // and the stale mirrors exactly as they were.
                EXPECT_EQ(profiles().profiles(), profilesBefore);
                EXPECT_EQ(defaults->writeCount, savesBefore);
                EXPECT_TRUE(mirrorsStale());
            }
        }
    }
}

// Both writes are pending at once. Answering the older one with nothing must leave the profile at
// its earlier 1600, not at either requested value. The clock never moves, so both captures report
// 0 ms.
TEST_F(AppStateSettingFlowsTest, OfTwoQuickDPIChangesOnlyTheNewerReachesTheProfile) {
    auto older = spawn(state->applyDPI(800));
    auto newer = spawn(state->applyDPI(3200));
    drain();
    // The orchestrator's write generation drops the older write while the newer one applies.
    device().setDpiApplyStatus(SettingApplyStatus::applying());
    // Answers the first pending setDPI call, which belongs to the older write.
    orchestrator().answerAt<std::optional<int64_t>>("setDPI", 0, std::nullopt);
    drain();
    EXPECT_TRUE(older.isFinished());
    EXPECT_EQ(activeProfile().dpi, 1600);
    device().setDpiApplyStatus(SettingApplyStatus::confirmed());
    orchestrator().answer<std::optional<int64_t>>("setDPI", 3200);
    drain();

    ASSERT_TRUE(newer.isFinished());
    ASSERT_EQ(observability->captures.size(), 2u);
    EXPECT_EQ(observability->captures[0].properties, settingEvent("dpi", 0, "failed"));
    EXPECT_EQ(observability->captures[1].properties, settingEvent("dpi", 0, "succeeded"));
    EXPECT_EQ(activeProfile().dpi, 3200);
}

// The value an apply's plan writes for the setting of `field`.
std::optional<int64_t> plannedValue(const ProfileWritePlan& plan, int64_t AppProfile::*field) {
    if (field == &AppProfile::pollingRateHz) return plan.pollingRateHz;
    // Only the first DPI entry is checked. An empty list gives nullopt, so the comparison fails
    // instead of reading past the end.
    if (plan.dpiSettings.empty()) return std::nullopt;
    return plan.dpiSettings.front().dpi;
}

// An apply of the active profile that starts while the user's write of the same setting is in
// flight writes the clicked value, not the profile's older one; the profile itself takes the value
// only once the device confirmed it.
TEST_F(AppStateSettingFlowsTest, AnApplyStartedWhileAWriteIsInFlightWritesTheClickedValue) {
    enum class Start { reconcile, activate };
    const struct {
        const char* name;
        // A confirmed click that no apply has written since: the active profile differs from the
        // last applied plan, so that a capability read applies it again.
        bool earlierClick;
        Start start;
    } starts[] = {
        {"a capability read after an earlier click", true, Start::reconcile},
        {"the user activates the active profile again", false, Start::activate},
    };
    for (const auto& setting : deviceSettings) {
        // The earlier values, 3200 and 125, differ from both the fresh profile's values and the
        // table's, so all three values can be told apart.
        const int64_t earlier = setting.field == &AppProfile::dpi ? 3200 : 125;
        for (const auto& start : starts) {
            for (const bool confirmed : {true, false}) {
                SCOPED_TRACE(std::string(setting.category) + ", " + start.name +
                             (confirmed ? ", confirmed" : ", failed"));
                freshState();
                // Applying and confirming the active profile first makes the last applied plan
                // match the profile before any click.
                state->activateProfile(activeProfile());
                drain();
                orchestrator().answer<bool>("applyProfile", true);
                drain();
                // Confirms an earlier click, so the profile now differs from the last applied
                // plan; the capability read below relies on this to start an apply.
                if (start.earlierClick) {
                    auto click = spawn(setting.apply(*state, earlier));
                    drain();
                    orchestrator().answer<std::optional<int64_t>>(setting.call, earlier);
                    drain();
                    ASSERT_TRUE(click.isFinished());
                }
                // The profile's value before the click under test: 3200 or 125 after an earlier
                // click, otherwise 1600 or 1000.
                const auto before = activeProfile().*setting.field;

                // Left unanswered, so the apply below starts while this write is still in flight.
                auto click = spawn(setting.apply(*state, setting.value));
                drain();
                if (start.start == Start::reconcile) {
                    orchestrator().fireProfileCapabilitiesChanged();
                } else {
                    state->activateProfile(activeProfile());
                }
                drain();
                // The apply's plan must carry the clicked value, even though the profile still
                // holds `before`.
                ASSERT_TRUE(state->profileApplyTaskWritePlan());
                EXPECT_EQ(plannedValue(*state->profileApplyTaskWritePlan(), setting.field), setting.value);

                (device().*setting.setStatus)(confirmed ? SettingApplyStatus::confirmed()
                                                        : SettingApplyStatus::failed("The device refused it."));
                // The click's write is answered first; the apply task's own applyProfile call is
                // answered afterwards.
                orchestrator().answer<std::optional<int64_t>>(
                    setting.call, confirmed ? std::optional<int64_t>(setting.value) : std::nullopt);
                drain();
                ASSERT_TRUE(click.isFinished());
                orchestrator().answer<bool>("applyProfile", true);
                drain();
                // The profile takes the clicked value only on confirmation; a failed write leaves
                // `before`.
                EXPECT_EQ(activeProfile().*setting.field, confirmed ? setting.value : before);

                // Once the write has ended, the profile's own value is what an apply writes.
                orchestrator().fireProfileCapabilitiesChanged();
                drain();
                // Once confirmed, the profile already matches the device, so no new apply starts.
                // After a failure, the apply writes `before` and is answered so that the run ends
                // cleanly.
                if (confirmed) {
                    EXPECT_FALSE(state->profileApplyTask()) << "the clicked value is on the device already";
                } else {
                    ASSERT_TRUE(state->profileApplyTaskWritePlan());
                    EXPECT_EQ(plannedValue(*state->profileApplyTaskWritePlan(), setting.field), before);
                    orchestrator().answer<bool>("applyProfile", true);
                    drain();
                }
            }
        }
    }
}

// A confirmed 125 Hz changes only the active profile's summary; the copy keeps 1000, and both keep
// their single 1600 DPI entry.
TEST_F(AppStateSettingFlowsTest, AConfirmedRateRefreshesEveryProfileSummary) {
    auto task = spawn(state->applyPollingRate(125));
    drain();
    orchestrator().answer<std::optional<int64_t>>("setPollingRate", 125);
    drain();

    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(device().runtimeProfiles(), (std::vector<ProfileInfo>{{"Default", true, {{0, 1600}}, 125},
                                                                    {"Default Copy", false, {{0, 1600}}, 1000}}));
    EXPECT_EQ(device().activeButtonMappings(), activeProfile().buttonMappings);
    EXPECT_EQ(profiles().profiles()[1].pollingRateHz, 1000);
}

// Any mode read back counts as success, even one that differs from the request, as when freeSpin
// is asked and ratcheted comes back. Nothing read back fails, cancelled or not. Calls print the
// mode's number and the threshold or "none". Wheel mode is never stored: the profiles, the saves
// and the stale mirrors stay as they were, even on success.
TEST_F(AppStateSettingFlowsTest, WheelModeEndsSucceededOrFailedAndNeverTouchesTheProfile) {
    const struct {
        const char* name;
        WheelModeSetting mode;
        std::optional<int64_t> threshold;
        std::optional<WheelModeSetting> readBack;
        bool cancelTask;
        const char* call;
        const char* outcome;
    } cases[] = {
        {"read back", WheelModeSetting::smartShift, 12, WheelModeSetting::smartShift, false, "setWheelMode(1, 12)",
         "succeeded"},
        {"read back another mode", WheelModeSetting::freeSpin, std::nullopt, WheelModeSetting::ratcheted, false,
         "setWheelMode(0, none)", "succeeded"},
        {"nothing read back", WheelModeSetting::ratcheted, std::nullopt, std::nullopt, false, "setWheelMode(2, none)",
         "failed"},
        {"nothing read back after the task was cancelled", WheelModeSetting::ratcheted, std::nullopt, std::nullopt,
         true, "setWheelMode(2, none)", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        const auto profilesBefore = profiles().profiles();
        auto task = spawn(state->applyWheelMode(c.mode, c.threshold));
        drain();
        if (c.cancelTask) task.cancel();
        // 40 ms elapse before the answer, hence the 40 in each capture.
        advance(40ms);
        orchestrator().answer<std::optional<WheelModeSetting>>("setWheelMode", c.readBack);
        drain();

        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{c.call});
        EXPECT_EQ(observability->log, flowLog(c.outcome));
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].properties, settingEvent("wheel_mode", 40, c.outcome));
        EXPECT_EQ(profiles().profiles(), profilesBefore);
        EXPECT_EQ(defaults->writeCount, savesBefore);
        EXPECT_TRUE(mirrorsStale());
    }
}

// The fake service answers reads from the nextReads queue in order and records each write, so the
// flow finishes in one drain and every capture reports 0 ms. A read-back of 1.495 for 1.5 passes,
// while 1.49 fails, so a gap of 0.005 is accepted and 0.01 is not. When the model shows no
// support, a read comes before the write, which is why one case makes two reads. A failed write
// makes no read-back. An unsupported first read stops the flow before any write or "applying"
// status.
TEST_F(AppStateSettingFlowsTest, PointerAccelerationOutcomes) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        bool supportedInModel;
        std::vector<MouseAccelerationState> reads;
        std::optional<std::string> writeError;
        const char* outcome;
        const char* spanOutcome;
        std::vector<SettingApplyStatus> statuses;
        std::size_t writes;
        int readCount;
        std::optional<double> stored; // none: the profile and the model values stay as they were
        bool supportsAfter;
    } cases[] = {
        {"read back within the tolerance",
         true,
         {{true, 1.495}},
         std::nullopt,
         "succeeded",
         "succeeded",
         {SettingApplyStatus::applying(), SettingApplyStatus::confirmed()},
         1,
         1,
         1.495,
         true},
        {"support asked first when the model shows none",
         false,
         {{true, 0.5}, {true, 1.5}},
         std::nullopt,
         "succeeded",
         "succeeded",
         {SettingApplyStatus::applying(), SettingApplyStatus::confirmed()},
         1,
         2,
         1.5,
         true},
        {"read back off by the tolerance",
         true,
         {{true, 1.49}},
         std::nullopt,
         "readback_failed",
         "readback_failed",
         {SettingApplyStatus::applying(), SettingApplyStatus::failed("Requested 1.50, but read back 1.49.")},
         1,
         1,
         std::nullopt,
         true},
        {"read back far off",
         true,
         {{true, 1.2}},
         std::nullopt,
         "readback_failed",
         "readback_failed",
         {SettingApplyStatus::applying(), SettingApplyStatus::failed("Requested 1.50, but read back 1.20.")},
         1,
         1,
         std::nullopt,
         true},
        {"read back without a value",
         true,
         {{true, std::nullopt}},
         std::nullopt,
         "readback_failed",
         "readback_failed",
         {SettingApplyStatus::applying(),
          SettingApplyStatus::failed("Requested 1.50, but read back no acceleration value.")},
         1,
         1,
         std::nullopt,
         true},
        {"read back not a number",
         true,
         {{true, nan}},
         std::nullopt,
         "readback_failed",
         "readback_failed",
         {SettingApplyStatus::applying(), SettingApplyStatus::failed("Requested 1.50, but read back nan.")},
         1,
         1,
         std::nullopt,
         true},
        {"unsupported before the write",
         false,
         {{false, std::nullopt}},
         std::nullopt,
         "unsupported",
         "unsupported",
         {SettingApplyStatus::unsupported(unsupportedText)},
         0,
         1,
         std::nullopt,
         false},
        {"unsupported after the write",
         true,
         {{false, 1.5}},
         std::nullopt,
         "unsupported",
         "unsupported",
         {SettingApplyStatus::applying(), SettingApplyStatus::unsupported(unsupportedText)},
         1,
         1,
         std::nullopt,
         false},
        // The answer of the first read decides, but only the read-back goes into the model.
        {"support asked first, then the write fails",
         false,
         {{true, 0.5}},
         std::string("The desktop rejected the pointer acceleration write: -536870201."),
         "failed",
         "failed",
         {SettingApplyStatus::applying(),
          SettingApplyStatus::failed("The desktop rejected the pointer acceleration write: -536870201.")},
         1,
         1,
         std::nullopt,
         false},
        // The model still shows support, so the service is not asked first and its write fails.
        {"support gone since the last read",
         true,
         {},
         std::string(unsupportedText),
         "failed",
         "failed",
         {SettingApplyStatus::applying(), SettingApplyStatus::failed(unsupportedText)},
         1,
         0,
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        device().setSupportsPointerAcceleration(c.supportedInModel);
        // A baseline that differs from the requested 1.5 and from every read-back, so an untouched
        // model shows 0.25.
        profiles().setAcceleration(0.25);
        const auto profilesBefore = profiles().profiles();
        // Queues this case's reads; an empty list means the flow must not read at all.
        acceleration().nextReads.assign(c.reads.begin(), c.reads.end());
        acceleration().writeError = c.writeError;
        recordAccelerationStatuses();

        auto task = spawn(state->applyPointerAcceleration(1.5));
        drain();

        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(observability->log, flowLog(c.spanOutcome));
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].properties, settingEvent("acceleration", 0, c.outcome));
        EXPECT_EQ(accelerationStatuses, c.statuses);
        // One entry of 1.5 per expected write; zero entries when the flow stopped before writing.
        EXPECT_EQ(acceleration().writes, std::vector<double>(c.writes, 1.5));
        EXPECT_EQ(acceleration().reads, c.readCount);
        EXPECT_EQ(device().supportsPointerAcceleration(), c.supportsAfter);
        if (c.stored) {
            EXPECT_EQ(activeProfile().acceleration, *c.stored);
            EXPECT_EQ(profiles().acceleration(), *c.stored);
            EXPECT_EQ(device().currentAcceleration(), c.stored);
            EXPECT_TRUE(mirrorsRefreshed());
        } else {
            EXPECT_EQ(profiles().profiles(), profilesBefore);
            EXPECT_EQ(profiles().acceleration(), 0.25);
            // freshState never sets a current acceleration, so a failed flow must leave it empty.
            EXPECT_EQ(device().currentAcceleration(), std::nullopt);
            EXPECT_TRUE(mirrorsStale());
        }
    }
}

// Unlike DPI, which reports "unavailable", acceleration without an active profile still succeeds.
// The shared acceleration value, the device value and the mirrors update, while no profile changes
// and nothing is saved.
TEST_F(AppStateSettingFlowsTest, PointerAccelerationWithoutAnActiveProfileStillSucceeds) {
    profiles().setActiveProfile(std::nullopt);
    device().setSupportsPointerAcceleration(true);
    acceleration().nextReads = {{true, 1.25}};
    const auto profilesBefore = profiles().profiles();

    auto task = spawn(state->applyPointerAcceleration(1.25));
    drain();

    ASSERT_TRUE(task.isFinished());
    ASSERT_EQ(observability->captures.size(), 1u);
    EXPECT_EQ(observability->captures[0].properties, settingEvent("acceleration", 0, "succeeded"));
    EXPECT_EQ(device().accelerationApplyStatus(), SettingApplyStatus::confirmed());
    EXPECT_EQ(profiles().acceleration(), 1.25);
    EXPECT_EQ(device().currentAcceleration(), 1.25);
    EXPECT_TRUE(mirrorsRefreshed());
    EXPECT_EQ(profiles().profiles(), profilesBefore);
    EXPECT_EQ(defaults->writeCount, savesBefore);
}

// The readback is synchronous and uses the fake's standing state instead of the read queue. The
// device model copies support and the value, including an empty value. The profiles model takes
// only an actual value, as with 1.75, and keeps 0.25 otherwise. No profile is rewritten, nothing
// is saved and no span is logged.
TEST_F(AppStateSettingFlowsTest, ReadbackMirrorsTheSystemStateButNeverRewritesTheProfile) {
    const struct {
        const char* name;
        MouseAccelerationState read;
        double modelAcceleration;
    } cases[] = {
        {"a value", {true, 1.75}, 1.75},
        {"supported without a value", {true, std::nullopt}, 0.25},
        {"unsupported", {false, std::nullopt}, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        profiles().setAcceleration(0.25);
        // Starts with the opposite support flag, so the check below sees whether the readback
        // overwrote it.
        device().setSupportsPointerAcceleration(!c.read.isSupported);
        device().setCurrentAcceleration(0.25);
        acceleration().state = c.read;
        const auto profilesBefore = profiles().profiles();

        state->refreshPointerAccelerationReadback();

        EXPECT_EQ(device().supportsPointerAcceleration(), c.read.isSupported);
        EXPECT_EQ(device().currentAcceleration(), c.read.value);
        EXPECT_EQ(profiles().acceleration(), c.modelAcceleration);
        EXPECT_EQ(profiles().profiles(), profilesBefore);
        EXPECT_EQ(defaults->writeCount, savesBefore);
        EXPECT_TRUE(observability->log.empty());
    }
}

// The pending flow must keep the application state alive after the test drops its own reference,
// and release it only after it has reported; the capture still arrives.
TEST_F(AppStateSettingFlowsTest, AFlowKeepsTheStateUntilItHasReported) {
    auto task = spawn(state->applyDPI(800));
    drain();
    const std::weak_ptr<AppState> weak = state;
    state.reset();
    ASSERT_FALSE(weak.expired());
    orchestrator().answer<std::optional<int64_t>>("setDPI", 800);
    drain();

    ASSERT_TRUE(task.isFinished());
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(observability->captures.size(), 1u);
    EXPECT_EQ(observability->captures[0].properties, settingEvent("dpi", 0, "succeeded"));
}

} // namespace korvel::app_state_setting_flows_test

// A profile applied from the profiles page diverts its control on the mouse, and a press of it
// posts the shortcut; bringing a bound application to the front puts its profile on the mouse
// before the profile becomes active.
#include "tests/Korvel/shell/AppStateEndToEndFixture.h"

#include "platform/defaults/JSONFileUserDefaults.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvel::app_state_end_to_end_test {
namespace {

// Drives a whole start over the simulated receiver, then a stop, and ends by checking that
// dropping the last owner of the application state really frees it.
TEST_F(AppStateEndToEndTest, StartsOverTheSimulatedMouseAndStopsWithoutKeepingItselfAlive) {
    makeState();
    // deviceReady needs a connection, an adopted target and both DPI and report-rate capabilities
    // loaded, so the checks below run on a fully read mouse.
    ASSERT_TRUE(runUntil([this] { return deviceReady(); }));
    const auto& device = *state->device();
    EXPECT_TRUE(device.isConnected());
    ASSERT_TRUE(device.activeGraphTargetID().has_value());
    // The target id ends in the receiver slot the fixture's constructor paired the mouse into,
    // slot 2.
    EXPECT_TRUE(device.activeGraphTargetID()->ends_with(":slot2")) << *device.activeGraphTargetID();
    // Nothing names an application in front: the active profile, the default one, goes on the mouse.
    ASSERT_TRUE(runUntil([this] { return state->lastAppliedProfileID() && !state->pendingProfileID(); }));
    // No profiles were stored in this test, so this DPI comes from the default profile the state
    // made for itself.
    EXPECT_EQ(mouse->state().dpi, 1600);
    EXPECT_TRUE(state->deviceRuntime()->isMonitoringActive());
    // While monitoring, the state keeps a task listening for button events; the stop must end it,
    // as checked after the stop.
    EXPECT_TRUE(state->buttonEventTask().has_value());

    state->stop();
    // Stopping is asynchronous, so the loop must run until monitoring reports inactive before the
    // task's absence can be checked.
    ASSERT_TRUE(runUntil([this] { return !state->deviceRuntime()->isMonitoringActive(); }));
    EXPECT_FALSE(state->buttonEventTask().has_value());
    // A weak pointer watches the state without owning it, so its expiry after the reset is the
    // proof.
    const std::weak_ptr<AppState> weak = state;
    state.reset();
    // Pending completions run first so that handlers finishing after the stop can release what
    // they captured before the check.
    runPending();
    EXPECT_TRUE(weak.expired()) << "a task or callback still holds the application state";
}

// A start over profiles already on disk must leave the file alone, because reapplying the stored
// active profile changes nothing.
TEST_F(AppStateEndToEndTest, AStartThatChangesNothingWritesNoFile) {
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "preferences.json";
    // A throwaway store seeds the file, so its writes are not counted on the store the state uses
    // below.
    UserDefaultsAppProfileStore(std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file)),
                                endToEndProfilesKey)
        .save({workProfile(), gameProfile()});
    // One store for the profiles and the settings, as in the program.
    const auto store = std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file));
    // The fixture's system services use separate in-memory defaults, so they are rebuilt over the
    // file store before the state is made; makeState is bypassed here.
    system = std::make_shared<HarnessAppStateSystemServices>(harness, store);
    AppState::Injections injections;
    injections.observability = observability;
    state = AppState::make({harness.platform.io.get_executor(), system, &harness.platform.clock, uuids},
                           std::move(injections), store, endToEndProfilesKey, true);

    // The stored active profile goes onto the mouse and is marked active once more.
    const auto work = workProfile();
    // Waiting on both the applied id and an empty pending id lets the start-up apply, and any
    // marking it does, finish first.
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    EXPECT_TRUE(onMouse(work));
    // Flushing first, with a wall-clock deadline rather than the virtual clock, leaves no queued
    // write uncounted.
    ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    // Zero completed writes: marking the already active profile active again stored nothing.
    EXPECT_EQ(store->completedWrites(), 0u);
}

// Applies Work as the profiles page would, then checks that its settings landed on the mouse and
// that each click posts the shortcut once.
TEST_F(AppStateEndToEndTest, AnActivatedProfileDivertsItsControlAndEveryPressPostsTheShortcut) {
    startOverProfiles({workProfile(), gameProfile()});
    const auto work = workProfile();
    activate(work);
    EXPECT_EQ(state->lastAppliedProfileID(), work.id);

    // One snapshot of the mouse after the apply; every expectation below reads this copy.
    const auto onMouse = mouse->state();
    EXPECT_TRUE(onMouse.controls.at(backButton).diverted);
    EXPECT_EQ(onMouse.controls.at(backButton).remapTarget, 0) << "diverted, not remapped";
    EXPECT_FALSE(onMouse.controls.at(forwardButton).diverted) << "another profile's control stays as it was";
    EXPECT_EQ(onMouse.dpi, 1600);
    // The interval is 1000 / pollingRateHz: Work asks for 1000 Hz, so 1000 / 1000 = 1 ms.
    EXPECT_EQ(onMouse.reportIntervalMilliseconds, 1) << "1000 Hz";

    // The second press counts only because the release between them reached the application state.
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
    click(backButton);
    // The poster's log is never cleared between clicks, so the second click appends another copy;
    // twice() builds that twelve-event list.
    EXPECT_EQ(postedKeys(), twice(ctrlShiftT));
}

// A switch by foreground application must write the game's settings to the mouse first and only
// then make Game the active profile.
TEST_F(AppStateEndToEndTest, ABoundApplicationInFrontPutsItsProfileOnTheMouseBeforeItBecomesActive) {
    startOverProfiles({workProfile(), gameProfile()});
    activate(workProfile());
    const auto game = gameProfile();
    std::optional<uint16_t> mouseDPIWhenGameBecameActive;
    // Keeping the subscription keeps the observer alive for the whole test; it records the mouse's
    // DPI at the first moment Game becomes active and ignores later notifications.
    const auto subscription = state->profile()->observe([&](ProfileModel::Field field) {
        const auto& active = state->profile()->activeProfile();
        if (field == ProfileModel::Field::activeProfile && active && active->id == game.id &&
            !mouseDPIWhenGameBecameActive) {
            mouseDPIWhenGameBecameActive = mouse->state().dpi;
        }
    });

    // The start put the active profile on the mouse as an automatic switch of its own.
    const auto switchesBefore = observability->capturesOf(KorvelAnalyticsEventName::profileAutoSwitchCompleted).size();
    system->fakes.foreground->bringToFront(gameBundleID);
    // Checked with no loop run in between: bringing the game to the front marks its profile
    // pending at once, before any write.
    EXPECT_EQ(state->pendingProfileID(), game.id);
    EXPECT_EQ(state->profile()->activeProfile()->name, "Work") << "not before the mouse took the game's";
    ASSERT_TRUE(runUntil([this] { return !state->pendingProfileID(); }));

    // 3200 is Game's DPI, so the mouse already had it when the active profile changed.
    EXPECT_EQ(mouseDPIWhenGameBecameActive, std::optional<uint16_t>(3200));
    EXPECT_EQ(state->profile()->activeProfile()->name, "Game");
    EXPECT_EQ(state->lastAppliedProfileID(), game.id);
    const auto onMouse = mouse->state();
    EXPECT_EQ(onMouse.dpi, 3200);
    // 1000 / 500 Hz = 2 ms between reports.
    EXPECT_EQ(onMouse.reportIntervalMilliseconds, 2) << "500 Hz";
    EXPECT_TRUE(onMouse.controls.at(forwardButton).diverted);
    const auto switches = observability->capturesOf(KorvelAnalyticsEventName::profileAutoSwitchCompleted);
    ASSERT_EQ(switches.size(), switchesBefore + 1);
    // The one new completion event carries a succeeded outcome category.
    EXPECT_EQ(outcomeOf(switches.back()), "succeeded");

    click(forwardButton);
    // The log was empty before this click, so only Cmd+K's four events are there.
    EXPECT_EQ(postedKeys(), cmdK) << "the game's mapping answers the press";
}

// A failed automatic switch must leave Work active, Work's settings on the mouse and an error
// shown.
TEST_F(AppStateEndToEndTest, ASwitchTheMouseRefusesLeavesTheActiveProfileAsItWas) {
    startOverProfiles({workProfile(), gameProfile()});
    activate(workProfile());

    const auto switchesBefore = observability->capturesOf(KorvelAnalyticsEventName::profileAutoSwitchCompleted).size();
    // Arms the simulated mouse to refuse upcoming writes, with the argument as given, so the
    // game's apply cannot complete.
    mouse->failNextWrites(0x04);
    system->fakes.foreground->bringToFront(gameBundleID);
    // Waiting for the pending id to clear lets the failed apply end before the state is inspected.
    ASSERT_TRUE(runUntil([this] { return !state->pendingProfileID(); }));

    EXPECT_EQ(state->profile()->activeProfile()->name, "Work");
    EXPECT_EQ(state->lastAppliedProfileID(), workProfile().id);
    // Neither Game's 3200 DPI nor its forward diversion reached the mouse; Work's 1600 stays.
    EXPECT_EQ(mouse->state().dpi, 1600);
    EXPECT_FALSE(mouse->state().controls.at(forwardButton).diverted);
    EXPECT_TRUE(state->deviceRuntime()->errorMessage().has_value());
    const auto switches = observability->capturesOf(KorvelAnalyticsEventName::profileAutoSwitchCompleted);
    ASSERT_EQ(switches.size(), switchesBefore + 1);
    // The failed attempt still counts as one automatic switch, with a failed outcome.
    EXPECT_EQ(outcomeOf(switches.back()), "failed");

    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT) << "the active profile's mapping still answers";
}

// A foreground report that arrives before the mouse is adopted must not be lost: the active
// profile is applied once the device is ready.
TEST_F(AppStateEndToEndTest, AnApplicationInFrontAtStartGetsTheActiveProfileOnTheMouseOnceItIsReady) {
    storeProfiles({workProfile(), gameProfile()});
    makeState();
    // The editor is bound to no profile, so the active Work profile is what should end up applied.
    system->fakes.foreground->bringToFront("com.example.editor");
    EXPECT_FALSE(state->profileApplyTask()) << "no mouse to write to yet";

    const auto work = workProfile();
    // No apply task existed at the report, so this apply came from the device becoming ready.
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    EXPECT_TRUE(mouse->state().controls.at(backButton).diverted);
    EXPECT_EQ(mouse->state().dpi, 1600);
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// A mouse that went off and came back gets the foreground application's profile written again,
// under a new device session.
TEST_F(AppStateEndToEndTest, AMouseBackFromPowerOffGetsTheProfileOfTheApplicationInFrontAgain) {
    startOverProfiles({workProfile(), gameProfile()});
    system->fakes.foreground->bringToFront(gameBundleID);
    ASSERT_TRUE(runUntil([this] { return !state->pendingProfileID(); }));
    ASSERT_EQ(mouse->state().dpi, 3200);
    // The context of the game's apply is kept to tell a later apply from this one; the profile id
    // alone would not change.
    const auto applied = state->lastAppliedProfileContext();
    ASSERT_TRUE(applied.has_value());

    mouse->setOnline(false);
    ASSERT_TRUE(runUntil([this] { return !state->device()->isConnected(); }));
    // Switched off, the mouse forgets its resolution and its diverted controls.
    mouse->setState(mouse->profile().initialState());
    mouse->setOnline(true);
    // Waiting for a different context, since lastAppliedProfileID stays Game's across the power
    // cycle.
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileContext() != applied && !state->pendingProfileID(); }));

    // A higher session epoch shows the new apply belongs to the reconnected session, not the old
    // one.
    EXPECT_GT(state->lastAppliedProfileContext()->deviceSessionEpoch, applied->deviceSessionEpoch);
    EXPECT_EQ(state->lastAppliedProfileID(), gameProfile().id);
    EXPECT_EQ(mouse->state().dpi, 3200);
    EXPECT_TRUE(mouse->state().controls.at(forwardButton).diverted);
    click(forwardButton);
    EXPECT_EQ(postedKeys(), cmdK);
}

// How the mouse says it is back: the receiver's connection notification (0x41), or only its own
// reconfiguration request (0x1D4B) when the receiver refused to report connections.
enum class BackSignal { connectionNotification, reconfigurationRequestOnly };

// One power cycle: how the mouse announces its return, where in the periodic cycle it goes off,
// and how long it stays off.
struct PowerCycleCase {
    const char* name; // as the test's name
    BackSignal signal;
    Duration offset; // from the settled start into the periodic cycle (5 s by default)
    Duration off;
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const PowerCycleCase& powerCycleCase, std::ostream* stream) { *stream << powerCycleCase.name; }

// Only request-only cases give the slot 2 mouse the 0x1D4B feature; otherwise it keeps the plain
// slot 2 profile.
sim::SimulatedMouseProfile slot2ProfileFor(BackSignal signal) {
    auto profile = testing::slot2MouseProfile();
    return signal == BackSignal::reconfigurationRequestOnly ? profile.withFeature(0x1D4B) : profile;
}

// Builds the slot 2 mouse from the case's profile through the base constructor, before the
// receiver is plugged.
class AppStatePowerCycleEndToEndTest : public AppStateEndToEndTest,
                                       public ::testing::WithParamInterface<PowerCycleCase> {
protected:
    AppStatePowerCycleEndToEndTest() : AppStateEndToEndTest(nullptr, slot2ProfileFor(GetParam().signal)) {}
};

// Switched off and on between two periodic passes, or for long enough that passes see it gone, the
// mouse gets the active profile back within a second of its return, from what it reports.
TEST_P(AppStatePowerCycleEndToEndTest, TheMouseHasTheActiveProfileWithinASecondOfComingBack) {
    using namespace std::chrono_literals;
    const auto& c = GetParam();
    // Flags the receiver never takes: it reports no connection at all.
    if (c.signal == BackSignal::reconfigurationRequestOnly) receiver->failNextRegisterWrites(0x03, 1000);
    startOverProfiles({workProfile(), gameProfile()});
    const auto work = workProfile();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    // onMouse demands the exact DPI, report interval and diverted set, so any forgotten setting
    // fails it.
    ASSERT_TRUE(onMouse(work));

    // Moves the virtual clock into the periodic cycle; for example 4850 ms plus 300 ms off ends at
    // 5150 ms, past the 5 s pass.
    runFor(c.offset);
    mouse->setOnline(false);
    ASSERT_FALSE(onMouse(work)) << "switched off, the mouse forgot";
    if (c.signal == BackSignal::connectionNotification) {
        // One millisecond of virtual time is enough for the receiver's connection notification to
        // be handled.
        runFor(1ms);
        EXPECT_FALSE(state->device()->isConnected()) << "shown disconnected as soon as the receiver says so";
    }
    runFor(c.off);
    mouse->setOnline(true);
    // The return instant, from which the one-second limit below is measured.
    const auto back = harness.platform.clock.now();
    ASSERT_TRUE(runUntil([&] { return onMouse(work) && !state->pendingProfileID(); }));
    // Measured in virtual time, so the bound is exact and does not depend on host speed.
    EXPECT_LE(harness.platform.clock.now() - back, Duration(1s));
    EXPECT_TRUE(state->device()->isConnected());

    // A click proves the restored diversion works, not only that its flag is set.
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// Offsets spread the switch-off over the 5 s cycle: 100 ms just after a pass, 1.9 and 3.1 s
// mid-cycle, 4850 ms across one; 20 s off outlasts several passes.
INSTANTIATE_TEST_SUITE_P(
    Cycles, AppStatePowerCycleEndToEndTest,
    ::testing::Values(PowerCycleCase{"NotifiedRightAfterAPass", BackSignal::connectionNotification,
                                     std::chrono::milliseconds(100), std::chrono::milliseconds(300)},
                      PowerCycleCase{"NotifiedAt1_9s", BackSignal::connectionNotification,
                                     std::chrono::milliseconds(1900), std::chrono::milliseconds(300)},
                      PowerCycleCase{"NotifiedAt3_1s", BackSignal::connectionNotification,
                                     std::chrono::milliseconds(3100), std::chrono::milliseconds(300)},
                      PowerCycleCase{"NotifiedAcrossAPass", BackSignal::connectionNotification,
                                     std::chrono::milliseconds(4850), std::chrono::milliseconds(300)},
                      PowerCycleCase{"NotifiedAfter20sOff", BackSignal::connectionNotification,
                                     std::chrono::milliseconds(1900), std::chrono::seconds(20)},
                      PowerCycleCase{"RequestOnlyAt1_9s", BackSignal::reconfigurationRequestOnly,
                                     std::chrono::milliseconds(1900), std::chrono::milliseconds(300)},
                      PowerCycleCase{"RequestOnlyAt3_1s", BackSignal::reconfigurationRequestOnly,
                                     std::chrono::milliseconds(3100), std::chrono::milliseconds(300)},
                      PowerCycleCase{"RequestOnlyAcrossAPass", BackSignal::reconfigurationRequestOnly,
                                     std::chrono::milliseconds(4850), std::chrono::milliseconds(300)}),
    [](const ::testing::TestParamInfo<PowerCycleCase>& info) { return std::string(info.param.name); });

// Over Bluetooth a mouse that was switched off comes back as a new hidraw node: the same apply.
TEST_F(AppStateEndToEndTest, ABluetoothMouseWhoseNodeComesBackGetsTheActiveProfileAgain) {
    // Takes the receiver off the bus so the Bluetooth mouse is the only device the state can
    // adopt.
    harness.platform.bus.unplug(receiver);
    mouse = sim::SimulatedMouse::makeDefault();
    // The endpoint is kept so the test can remove and re-add the mouse's node.
    auto endpoint = harness.plugBluetoothMouse(mouse);
    startOverProfiles({workProfile(), gameProfile()});
    const auto work = workProfile();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    ASSERT_TRUE(onMouse(work));
    const auto applied = state->lastAppliedProfileContext();

    // The node goes away before the mouse is powered off and returns after it is on again.
    harness.platform.bus.unplug(endpoint);
    mouse->setOnline(false);
    ASSERT_TRUE(runUntil([this] { return !state->device()->isConnected(); }));
    mouse->setOnline(true);
    harness.platform.bus.plug(endpoint);
    // A changed context proves a fresh apply on the returned node, not the earlier one still
    // matching.
    ASSERT_TRUE(runUntil(
        [&] { return state->lastAppliedProfileContext() != applied && onMouse(work) && !state->pendingProfileID(); }));
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// A lost DPI-list reply must not keep the profile off the mouse for longer than one periodic
// retry.
TEST_F(AppStateEndToEndTest, AMouseWhoseFirstDPIListReplyIsLostGetsTheActiveProfileWithinOnePass) {
    harness.platform.bus.unplug(receiver);
    // The interposer sits between the bus and the receiver and watches slot 2's requests; the
    // receiver was unplugged first so it is not on the bus twice.
    harness.platform.bus.plug(std::make_shared<DropsFirstDPIListReply>(receiver, mouse, 2));
    storeProfiles({workProfile(), gameProfile()});
    makeState();
    const auto work = workProfile();
    const auto start = harness.platform.clock.now();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    // One periodic pass (5 s) after the lost reply's time-out.
    EXPECT_LE(harness.platform.clock.now() - start, Duration(std::chrono::seconds(10)));
    // Both capabilities are loaded, so the DPI list was read again after the dropped reply.
    EXPECT_TRUE(deviceReady());
    EXPECT_TRUE(onMouse(work));
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// A start-up apply the mouse refuses once is retried by the periodic pass, with no user action.
TEST_F(AppStateEndToEndTest, AStartUpApplyTheMouseRefusesOnceIsOnTheMouseWithinOnePass) {
    // Arms the mouse to refuse writes, with the argument as given, before the state exists, so the
    // first apply meets the refusal.
    mouse->failNextWrites(0x04);
    storeProfiles({workProfile(), gameProfile()});
    makeState();
    const auto work = workProfile();
    ASSERT_TRUE(runUntil([&] { return deviceReady() && !state->pendingProfileID(); }));
    // No applied id after the first attempt ended confirms the refusal before the retry is timed.
    ASSERT_FALSE(state->lastAppliedProfileID()) << "the first apply was refused";
    const auto refusedAt = harness.platform.clock.now();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    // Six seconds covers one 5 s periodic pass plus one second more.
    EXPECT_LE(harness.platform.clock.now() - refusedAt, Duration(std::chrono::seconds(6)));
    EXPECT_TRUE(onMouse(work));
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// What happens between the start and the quit.
enum class DiversionStep { none, bringGameToFront, deleteActiveProfile, selectOtherTarget };

// One diversion scenario: what the mouse holds at start, whether a foreground report arrives, and
// the step before the quit.
struct DiversionCase {
    const char* name; // as the test's name
    // A diverted control the last run left on the mouse, as after a crash.
    std::optional<uint16_t> leftDiverted;
    // Whether an unbound editor is reported in front right after the state is made.
    bool foregroundReportAtStart;
    DiversionStep step;
};

void PrintTo(const DiversionCase& diversionCase, std::ostream* stream) { *stream << diversionCase.name; }

// Two mice on the receiver; slot 2's is the one adopted first.
class AppStateDiversionEndToEndTest : public AppStateEndToEndTest, public ::testing::WithParamInterface<DiversionCase> {
protected:
    // Delegates so that the same slot 3 mouse is both paired by the base and kept in `second`.
    AppStateDiversionEndToEndTest()
        : AppStateDiversionEndToEndTest(
              std::make_shared<sim::SimulatedMouse>(testing::slotMouseProfile(0x405E, 0x33))) {}
    // The base is initialised first and receives a copy of the pointer, so moving it into `second`
    // afterwards leaves the pairing intact.
    explicit AppStateDiversionEndToEndTest(std::shared_ptr<sim::SimulatedMouse> slot3)
        : AppStateEndToEndTest(slot3),
          second(std::move(slot3)) {}

    // Waits until the profile named `name` is active and on the mouse, nothing on its way.
    bool settledOn(const char* name) {
        return runUntil([this, name] {
            const auto& active = state->profile()->activeProfile();
            return active && active->name == name && state->lastAppliedProfileID() == active->id &&
                   !state->pendingProfileID();
        });
    }

    void run(DiversionStep step) {
        switch (step) {
        case DiversionStep::none: return;
        case DiversionStep::bringGameToFront:
            // Game is bound to this bundle, so it should become active and applied.
            system->fakes.foreground->bringToFront(gameBundleID);
            ASSERT_TRUE(settledOn("Game"));
            return;
        case DiversionStep::deleteActiveProfile:
            // Deleting the active Work leaves one profile, and Game then becomes active and
            // applied.
            state->deleteProfile(workProfile());
            ASSERT_TRUE(runUntil([this] { return state->profile()->profiles().size() == 1; }));
            ASSERT_TRUE(settledOn("Game"));
            return;
        case DiversionStep::selectOtherTarget: {
            std::optional<std::string> other;
            // The device graph may not exist yet; a missing graph counts as having no nodes until
            // slot 3's target node appears.
            ASSERT_TRUE(runUntil([&] {
                const auto& graph = state->deviceRuntime()->deviceGraph();
                for (const auto& node : graph ? graph->nodes : std::vector<DeviceGraphNode>{}) {
                    if (node.kind == "target" && node.deviceIndex == 3) other = node.id;
                }
                return other.has_value();
            }));
            // selectDeviceTarget is a coroutine; spawnTask runs it on the loop and returns a
            // handle whose completion is awaited below.
            auto selection = spawnTask(harness.platform.io.get_executor(), state->selectDeviceTarget(*other));
            ASSERT_TRUE(runUntil([&] { return selection.isFinished() && deviceReady(); }));
            ASSERT_TRUE(state->device()->activeGraphTargetID()->ends_with(":slot3"));
            return;
        }
        }
    }

    // Quits as the delegate does and waits until the application state has stopped.
    void quit() {
        // The coordinator sleeps on the virtual clock, so its default time-out passes only as the
        // harness advances time.
        auto& clock = harness.platform.clock;
        const auto coordinator = AppTerminationCoordinator::make(
            harness.platform.io.get_executor(), AppTerminationCoordinator::defaultTimeout,
            [&clock](Duration duration) { return sleepFor(clock, duration); });
        // The orchestrator is captured on its own so the restore does not go through the
        // application state.
        std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator = state->deviceRuntime();
        bool replied = false;
        // The restore runs within the coordinator's time; the second callback marks that a reply
        // was given and the third stops the state.
        coordinator->begin([orchestrator] { return restoreBeforeQuit(orchestrator); }, [&replied] { replied = true; },
                           [this] { state->stop(); });
        ASSERT_TRUE(runUntil([&] { return replied && !state->deviceRuntime()->isMonitoringActive(); }));
        EXPECT_TRUE(coordinator->restorationTask()->task.isFinished()) << "the restore was cut off";
    }

    const std::shared_ptr<sim::SimulatedMouse> second;
};

// Whatever happens in between, the mouse diverts exactly what the active profile maps, and after
// the quit neither mouse diverts anything.
TEST_P(AppStateDiversionEndToEndTest, TheMouseDivertsWhatTheActiveProfileMapsAndNothingOnceTheProgramQuit) {
    const auto& c = GetParam();
    if (c.leftDiverted) {
        auto left = mouse->state();
        // Only the forward button is left diverted here, a control Work does not map.
        left.controls[*c.leftDiverted].diverted = true;
        mouse->setState(left);
    }
    storeProfiles({workProfile(), gameProfile()});
    makeState();
    if (c.foregroundReportAtStart) system->fakes.foreground->bringToFront("com.example.editor");
    ASSERT_TRUE(settledOn("Work"));
    ASSERT_TRUE(state->device()->activeGraphTargetID()->ends_with(":slot2"));
    // Work maps only back to a shortcut, so divertedBy(Work) is {backButton}; a forward diversion
    // left on the mouse must be gone.
    EXPECT_EQ(divertedOn(*mouse), divertedBy(workProfile()));

    run(c.step);
    // Copied, because the active profile is read again after further loop runs.
    const auto active = *state->profile()->activeProfile();
    // Only selectOtherTarget moves the target off slot 2; the other steps compare slot 2's mouse
    // directly.
    if (state->device()->activeGraphTargetID()->ends_with(":slot2")) {
        EXPECT_EQ(divertedOn(*mouse), divertedBy(active));
    } else {
        // While running: the selected mouse gets the active profile, the one left behind reports
        // its controls normally again.
        ASSERT_TRUE(runUntil([&] {
            const auto& applied = state->lastAppliedProfileContext();
            return applied && applied->activeTargetID && applied->activeTargetID->ends_with(":slot3") &&
                   !state->pendingProfileID() && divertedOn(*mouse).empty();
        }));
        // The slot 3 mouse carries the active profile's diversions and its DPI.
        EXPECT_EQ(divertedOn(*second), divertedBy(active));
        EXPECT_EQ(second->state().dpi, active.dpi);
        EXPECT_EQ(divertedOn(*mouse), Controls{});
    }

    quit();
    // After the restore, both the mouse that was selected earlier and the current one divert
    // nothing.
    EXPECT_EQ(divertedOn(*mouse), Controls{});
    EXPECT_EQ(divertedOn(*second), Controls{});
}

// Each case is a path by which a diversion could outlive its profile, its target or the run.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AppStateDiversionEndToEndTest,
    ::testing::Values(DiversionCase{"SwitchToAProfileThatDoesNotMapADivertedControl", std::nullopt, true,
                                    DiversionStep::bringGameToFront},
                      DiversionCase{"DeleteTheActiveProfile", std::nullopt, true, DiversionStep::deleteActiveProfile},
                      DiversionCase{"StartWithADiversionLeftOnTheMouse", forwardButton, true, DiversionStep::none},
                      DiversionCase{"StartWithNoForegroundReport", std::nullopt, false, DiversionStep::none},
                      DiversionCase{"SwitchTheTargetAwayFromTheDivertedMouse", std::nullopt, true,
                                    DiversionStep::selectOtherTarget}),
    [](const ::testing::TestParamInfo<DiversionCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvel::app_state_end_to_end_test

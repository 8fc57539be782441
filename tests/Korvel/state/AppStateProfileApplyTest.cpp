/*
 * Drives AppState's profile apply through a fake orchestrator. beginProfileApply records an intent
 * and a pending profile, a task sends applyProfile, and the test answers that call to reach
 * success, refusal, cancellation or a moved session. The fixture rebuilds state per table row with
 * freshState. Each step that schedules work is followed by drain, so the task reaches the
 * orchestrator before it is answered. Assertions read the active profile, the last-applied id,
 * context and write plan, the telemetry log, and call strings such as "applyProfile(Work,
 * target:1, 0)", whose last number is the session epoch the call was made in.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <chrono>
#include <limits>

namespace korvel {

// Puts the generation next to its wrap: 2^64 begins are out of reach.
struct AppStateProfileApplyTestAccess {
    // Used only by TheGenerationWrapsAndStillOrdersTasks, which sets the maximum and expects the
    // next begin or cancel to read back 0.
    static void setGeneration(AppState& state, uint64_t generation) { state.profileApplyGeneration_ = generation; }
};

} // namespace korvel

namespace korvel::app_state_profile_apply_test {

using namespace korvel::testing;

using Policy = ProfileIntentSessionPolicy;
using Field = AppState::Field;

class AppStateProfileApplyTest : public AppStateFixture {
protected:
    // Every test therefore starts with a connected device and Work stored beside Default;
    // table-driven tests call freshState again per row so rows share no state.
    AppStateProfileApplyTest() { freshState(); }

    // A new application state over an empty store, with "Default" active and "Work" beside it.
    void freshState(bool connected = true) {
        startOver();
        // Passing false leaves the device unconnected, so a begin records an intent and waits
        // instead of starting a task.
        if (connected) connectDevice();
        // Work's 800 DPI and 500 Hz are what the expected write plan {{0, 800}}, 500, {} is built
        // from throughout this file.
        work = addProfile("Work", 800, 500);
    }

    // Each profile gets a fresh id from the fixture's uuid source and is stored before it is
    // returned, so tests edit the returned copy and push it back with updateProfile.
    AppProfile addProfile(std::string name, int64_t dpi, int64_t rate, std::vector<AppButtonMapping> mappings = {}) {
        AppProfile profile{uuids->makeUUID(),  std::move(name), false, std::nullopt, dpi, rate, 0, 5, false,
                           std::move(mappings)};
        profiles().addProfile(profile);
        return profile;
    }

    // The control id is a plain int64_t so rows can pass ids such as 70000 or -1 that
    // makeDeviceProfile has to reject.
    AppButtonMapping mapping(int64_t controlId, ButtonAction action) {
        return AppButtonMapping{uuids->makeUUID(), "Button", controlId, std::move(action)};
    }

    // Begins and lets the task reach the device.
    void begin(const AppProfile& profile, Policy policy = Policy::fixed, std::function<void()> commit = nullptr) {
        state->beginProfileApply(profile, policy, std::move(commit));
        // Without the drain the spawned task would not have sent applyProfile yet, and answerApply
        // would find no call to answer.
        drain();
    }

    void answerApply(bool accepted) {
        // Resolves the outstanding applyProfile call with the device's yes or no; the drain lets
        // the awaiting task resume and record the outcome.
        orchestrator().answer<bool>("applyProfile", accepted);
        drain();
    }

    void applied(const AppProfile& profile, Policy policy = Policy::fixed) {
        begin(profile, policy);
        answerApply(true);
    }

    // Keeps only applyProfile calls, in order, so counts and comparisons ignore any other
    // orchestrator traffic.
    std::vector<std::string> applyCalls() {
        std::vector<std::string> found;
        for (const auto& call : orchestrator().calls()) {
            if (call.starts_with("applyProfile")) found.push_back(call);
        }
        return found;
    }

    // Returns "none" rather than failing when the store has no active profile.
    std::string activeName() { return profiles().activeProfile() ? profiles().activeProfile()->name : "none"; }

    // A reconnect: the session epoch moves while the capabilities reload.
    void reconnect(const std::string& target) {
        // Order matters: the first capabilities event fires while the device is disconnected and
        // both capability loads are unloaded, so AppState sees the old session end before the
        // epoch moves.
        device().setIsConnected(false);
        device().setDpiCapabilityLoadState(DeviceCapabilityLoadState::unloaded);
        device().setPollingCapabilityLoadState(DeviceCapabilityLoadState::unloaded);
        orchestrator().fireProfileCapabilitiesChanged();
        // Bumping the epoch before connecting makes the next apply call and context carry the new
        // epoch, for example "target:1, 1" after one reconnect.
        orchestrator().epoch += 1;
        connectDevice(target);
        // This second event, with the device connected again, is what lets AppState reconcile and
        // reapply.
        orchestrator().fireProfileCapabilitiesChanged();
        drain();
    }

    AppProfile work;
};

TEST_F(AppStateProfileApplyTest, EachResultRowWithItsTelemetry) {
    enum class During { nothing, sessionMoves, cancel };
    // Each row gives the policy, the device's answer, what happens between the call and that
    // answer, the outcome expected in span and analytics, the active profile afterwards, and
    // whether the intent is kept.
    const struct {
        const char* name;
        Policy policy;
        bool accepted;
        During during;
        const char* outcome;
        const char* active;
        bool keepsIntent;
    } cases[] = {
        {"accepted", Policy::fixed, true, During::nothing, "succeeded", "Work", true},
        {"accepted automatically", Policy::foregroundAutomation, true, During::nothing, "succeeded", "Work", true},
        {"accepted after the session moved", Policy::fixed, true, During::sessionMoves, "cancelled", "Default", true},
        {"accepted after a cancel", Policy::foregroundAutomation, true, During::cancel, "cancelled", "Default", false},
        {"refused", Policy::fixed, false, During::nothing, "failed", "Default", false},
        {"refused after the session moved", Policy::foregroundAutomation, false, During::sessionMoves, "failed",
         "Default", true},
        {"refused after a cancel", Policy::fixed, false, During::cancel, "failed", "Default", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        begin(work, testCase.policy);
        EXPECT_EQ(applyCalls(), (std::vector<std::string>{"applyProfile(Work, target:1, 0)"}));
        ASSERT_TRUE(state->profileApplyTask());
        EXPECT_EQ(state->pendingProfileID(), work.id);
        // 25,900 µs pass before the answer; the captures expect durationMilliseconds 25, so the
        // duration is truncated, not rounded.
        advance(std::chrono::microseconds(25'900));
        // Moving the epoch to 1 while the call is outstanding makes an accepted answer belong to
        // an older session: it reports cancelled and leaves Default active, while the intent
        // stays.
        if (testCase.during == During::sessionMoves) orchestrator().epoch = 1;
        // Cancelling before the answer drops the intent; an accepted answer then reports cancelled
        // and a refused one still reports failed.
        if (testCase.during == During::cancel) state->cancelProfileApply();
        answerApply(testCase.accepted);

        const bool succeeded = std::string(testCase.outcome) == "succeeded";
        EXPECT_EQ(activeName(), testCase.active);
        EXPECT_EQ(state->profileApplyIntent().has_value(), testCase.keepsIntent);
        if (succeeded) {
            ASSERT_TRUE(state->profileApplyIntent());
            EXPECT_EQ(state->profileApplyIntent()->target,
                      ProfileIntentTarget::bound(ProfileApplyContext{"target:1", 0}));
            EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, testCase.policy);
            // The commit passed to begin was null, and a succeeded intent holds none.
            EXPECT_FALSE(state->profileApplyIntent()->commit);
            EXPECT_EQ(state->lastAppliedProfileID(), work.id);
            EXPECT_EQ(state->lastAppliedProfileContext(), (ProfileApplyContext{"target:1", 0}));
            EXPECT_EQ(state->lastAppliedProfileWritePlan(), (ProfileWritePlan{{{0, 800}}, 500, {}}));
        } else {
            // Any outcome other than success leaves the last-applied id, context and plan empty,
            // since the fresh state had none.
            EXPECT_FALSE(state->lastAppliedProfileID());
            EXPECT_FALSE(state->lastAppliedProfileContext());
            EXPECT_FALSE(state->lastAppliedProfileWritePlan());
        }
        // Whatever the outcome, the task, the pending id and the task's context and plan are
        // cleared.
        EXPECT_FALSE(state->profileApplyTask());
        EXPECT_FALSE(state->pendingProfileID());
        EXPECT_FALSE(state->profileApplyTaskContext());
        EXPECT_FALSE(state->profileApplyTaskWritePlan());

        const bool automatic = testCase.policy == Policy::foregroundAutomation;
        // The log holds one span start, its finish with the outcome, the activation event chosen
        // by policy, then profile_apply_completed.
        EXPECT_EQ(observability->log,
                  (std::vector<std::string>{
                      "span.start profile.apply", std::string("span.finish profile.apply ") + testCase.outcome,
                      automatic ? "capture profile_auto_switch_completed" : "capture profile_activation_completed",
                      "capture profile_apply_completed"}));
        // hasAppBinding is false because Work was made with no bound app.
        const KorvelAnalyticsProperties switched{
            {KorvelAnalyticsProperty::activationMode,
             KorvelAnalyticsValue::category(automatic ? "automatic" : "manual")},
            {KorvelAnalyticsProperty::hasAppBinding, KorvelAnalyticsValue::boolean(false)},
            {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(25)},
            {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(testCase.outcome)}};
        auto withBucket = switched;
        // Only the second capture adds the profile count bucket; with Default and Work the store
        // holds two profiles, which falls in two_to_three.
        withBucket.emplace(KorvelAnalyticsProperty::profileCountBucket, KorvelAnalyticsValue::category("two_to_three"));
        ASSERT_EQ(observability->captures.size(), 2u);
        EXPECT_EQ(observability->captures[0].properties, switched);
        EXPECT_EQ(observability->captures[1].properties, withBucket);
        EXPECT_EQ(observability->unsanitizedCaptures, 0);
    }
}

TEST_F(AppStateProfileApplyTest, AnAppBindingIsReportedAndTheMirrorsFollowTheAcceptedProfile) {
    auto bound = work;
    // Setting a bound app makes the first capture report hasAppBinding true.
    bound.boundAppBundleID = "com.example.editor";
    bound.buttonMappings = {mapping(0x53, ButtonAction::disabled())};
    profiles().updateProfile(bound);
    applied(bound);
    EXPECT_EQ(observability->captures.at(0).properties.at(KorvelAnalyticsProperty::hasAppBinding),
              KorvelAnalyticsValue::boolean(true));
    // After acceptance the device's active mappings mirror the profile, and its runtime profile
    // list holds both stored profiles with only the second, Work, active.
    EXPECT_EQ(device().activeButtonMappings(), bound.buttonMappings);
    ASSERT_EQ(device().runtimeProfiles().size(), 2u);
    EXPECT_FALSE(device().runtimeProfiles()[0].isActive);
    EXPECT_TRUE(device().runtimeProfiles()[1].isActive);
}

TEST_F(AppStateProfileApplyTest, ConvertsMappingsAndDropsAProfileWithOneUnwritableControl) {
    using Saved = std::vector<SavedButtonMapping>;
    // A row whose expected value is empty means makeDeviceProfile must return nothing for those
    // mappings.
    const struct {
        const char* name;
        std::vector<AppButtonMapping> mappings;
        std::optional<Saved> expected;
    } cases[] = {
        {"no mappings", {}, Saved{}},
        {"device control is remapped, not diverted",
         {mapping(0x53, ButtonAction::deviceControl(0x56, "Forward"))},
         Saved{{0x53, 0x56, false}}},
        {"every software action is diverted",
         {mapping(1, ButtonAction::mouseButton(3)),
          mapping(2, ButtonAction::system(SystemButtonAction::missionControl)),
          mapping(3, ButtonAction::sequence("Copy", {ButtonActionStep::delayMilliseconds(10)})),
          mapping(4, ButtonAction::gesture("Swipe", ButtonGestureActions{SystemButtonAction::showDesktop})),
          mapping(5, ButtonAction::keyboardShortcut("c", {"command"})),
          mapping(6, ButtonAction::openURL("https://example.com")), mapping(7, ButtonAction::shellCommand("true")),
          mapping(8, ButtonAction::disabled())},
         Saved{{1, std::nullopt, true},
               {2, std::nullopt, true},
               {3, std::nullopt, true},
               {4, std::nullopt, true},
               {5, std::nullopt, true},
               {6, std::nullopt, true},
               {7, std::nullopt, true},
               {8, std::nullopt, true}}},
        {"the largest control ids fit",
         {mapping(65535, ButtonAction::deviceControl(0, "Zero"))},
         Saved{{65535, 0, false}}},
        {"control 70000", {mapping(0x53, ButtonAction::disabled()), mapping(70000, ButtonAction::disabled())}, {}},
        {"remap target 70000", {mapping(0x53, ButtonAction::deviceControl(70000, "Far"))}, {}},
        {"negative control id", {mapping(-1, ButtonAction::disabled())}, {}},
        {"negative remap target", {mapping(0x53, ButtonAction::deviceControl(-2, "Below"))}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto profile = work;
        profile.buttonMappings = testCase.mappings;
        // Called directly, with no apply: a device-control action becomes a remap target with
        // diverted false, every other action kind is diverted with no target, and one id or target
        // outside 0 to 65535 drops the whole profile, even beside a valid 0x53.
        const auto made = state->makeDeviceProfile(profile);
        ASSERT_EQ(made.has_value(), testCase.expected.has_value());
        if (made) {
            EXPECT_EQ(made->buttonMappings(), *testCase.expected);
        }
    }
}

TEST_F(AppStateProfileApplyTest, WritesOnlyDeviceValuesButKeepsTheProfileRate) {
    // For 800/500 and 3200/1000 both values are written; for 1234/250 and 50/2000 no DPI entry is
    // made, writesPollingRate is false, and the device keeps 400 DPI and 125 Hz.
    const struct {
        int64_t dpi;
        int64_t rate;
        std::vector<SensorDPI> dpiSettings;
        bool writesPollingRate;
        int64_t currentDPIAfter;
        int64_t currentRateAfter;
    } cases[] = {
        {800, 500, {{0, 800}}, true, 800, 500},
        {1234, 250, {}, false, 400, 125},
        {3200, 1000, {{0, 3200}}, true, 3200, 1000},
        {50, 2000, {}, false, 400, 125},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.dpi);
        freshState();
        // The device starts at 400 DPI and 125 Hz so rows that write nothing can be told apart by
        // these values staying.
        device().setCurrentDPI(400);
        device().setCurrentPollingRate(125);
        auto profile = work;
        profile.dpi = testCase.dpi;
        profile.pollingRateHz = testCase.rate;
        profiles().updateProfile(profile);

        const auto before = std::chrono::system_clock::now();
        const auto made = state->makeDeviceProfile(profile);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->schemaVersion(), 3);
        EXPECT_EQ(made->id(), work.id);
        EXPECT_EQ(made->name(), "Work");
        // The device identifier comes from the active target, target:1 after connectDevice.
        EXPECT_EQ(made->deviceIdentifier(), "target:1");
        EXPECT_FALSE(made->isActive());
        EXPECT_EQ(made->dpiSettings(), testCase.dpiSettings);
        // pollingRateHz keeps the profile's rate even when writesPollingRate is false; only the
        // write plan checked below drops it.
        EXPECT_EQ(made->pollingRateHz(), testCase.rate);
        EXPECT_EQ(made->writesPollingRate(), testCase.writesPollingRate);
        // createdAt is at or after the time taken just before the call and equals updatedAt, so
        // one timestamp stamps both.
        EXPECT_GE(made->createdAt(), before);
        EXPECT_EQ(made->createdAt(), made->updatedAt());

        // Applying and accepting the profile is what moves the device's current DPI and rate.
        applied(profile);
        EXPECT_EQ(device().currentDPI(), testCase.currentDPIAfter);
        EXPECT_EQ(device().currentPollingRate(), testCase.currentRateAfter);
        EXPECT_EQ(state->lastAppliedProfileWritePlan()->pollingRateHz,
                  testCase.writesPollingRate ? std::optional<int64_t>(testCase.rate) : std::nullopt);
    }
}

TEST_F(AppStateProfileApplyTest, NoActiveTargetMakesNoDeviceProfile) {
    // With no active target, makeDeviceProfile returns nothing even for a writable profile.
    device().setActiveGraphTargetID(std::nullopt);
    EXPECT_FALSE(state->makeDeviceProfile(work));
}

TEST_F(AppStateProfileApplyTest, AnUnwritableProfileEndsInBeginAndDropsTheRunningApply) {
    begin(work);
    auto unwritable = addProfile("Wide", 800, 500, {mapping(70000, ButtonAction::disabled())});
    begin(unwritable);
    // Work's begin took generation 1; the unwritable begin raises it to 2 and clears the intent,
    // pending id and task without sending anything.
    EXPECT_EQ(state->profileApplyGeneration(), 2u);
    EXPECT_FALSE(state->profileApplyIntent());
    EXPECT_FALSE(state->pendingProfileID());
    EXPECT_FALSE(state->profileApplyTask());

    // This answer goes to Work's superseded call, so nothing is applied and Default stays active.
    answerApply(true);
    EXPECT_EQ(applyCalls().size(), 1u);
    EXPECT_EQ(activeName(), "Default");
    EXPECT_FALSE(state->lastAppliedProfileID());
    // Only the superseded task reports; the profile that ended in begin sends nothing.
    EXPECT_EQ(observability->log,
              (std::vector<std::string>{"span.start profile.apply", "span.finish profile.apply cancelled",
                                        "capture profile_activation_completed", "capture profile_apply_completed"}));
}

TEST_F(AppStateProfileApplyTest, ARequestWaitsForTheTargetAndCapabilitiesThenApplies) {
    // In the first row no target is set, so the intent awaits a first target; in the second the
    // target is known but capabilities are not loaded, so the intent is already bound to target:1
    // at epoch 0.
    const struct {
        const char* name;
        bool targetKnown;
        ProfileIntentTarget recorded;
    } cases[] = {
        {"no target yet", false, ProfileIntentTarget::awaitingFirstTarget()},
        {"capabilities loading", true, ProfileIntentTarget::bound({"target:1", 0})},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState(false);
        if (testCase.targetKnown) device().setActiveGraphTargetID("target:1");
        begin(work);
        ASSERT_TRUE(state->profileApplyIntent());
        EXPECT_EQ(state->profileApplyIntent()->target, testCase.recorded);
        EXPECT_EQ(state->pendingProfileID(), work.id);
        EXPECT_FALSE(state->profileApplyTask());
        // Recording the waiting intent already takes generation 1, though no task runs.
        EXPECT_EQ(state->profileApplyGeneration(), 1u);

        // A capability read before the load completes changes nothing.
        orchestrator().fireProfileCapabilitiesChanged();
        // Connecting alone issues no call; the next capabilities event starts the task and raises
        // the generation to 2.
        connectDevice();
        EXPECT_TRUE(applyCalls().empty());
        orchestrator().fireProfileCapabilitiesChanged();
        drain();
        EXPECT_EQ(state->profileApplyIntent()->target, ProfileIntentTarget::bound({"target:1", 0}));
        EXPECT_EQ(state->profileApplyGeneration(), 2u);
        EXPECT_EQ(applyCalls(), (std::vector<std::string>{"applyProfile(Work, target:1, 0)"}));
        answerApply(true);
        EXPECT_EQ(activeName(), "Work");
        // Four log entries mean the waiting phase emitted no telemetry of its own, only the one
        // apply.
        EXPECT_EQ(observability->log.size(), 4u);
    }
}

TEST_F(AppStateProfileApplyTest, ReconcilingDuringTheApplyStartsNoSecondTask) {
    begin(work);
    const auto task = state->profileApplyTask();
    // A capabilities event whose plan equals the running task's plan marks nothing.
    orchestrator().fireProfileCapabilitiesChanged();
    EXPECT_FALSE(state->profileApplyNeedsReconciliation());

    auto edited = work;
    edited.dpi = 1600;
    profiles().updateProfile(edited);
    // After the edit the plan differs, so the event only sets the reconciliation flag: the running
    // task, its generation and the single call are kept.
    orchestrator().fireProfileCapabilitiesChanged();
    drain();
    EXPECT_TRUE(state->profileApplyNeedsReconciliation());
    EXPECT_EQ(state->profileApplyTask(), task);
    EXPECT_EQ(state->profileApplyGeneration(), 1u);
    EXPECT_EQ(applyCalls().size(), 1u);
}

TEST_F(AppStateProfileApplyTest, AStalePlanIsAppliedAgainOnlyAfterASuccess) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        freshState();
        // Work is not the active profile here, unlike in the back-off test, and a refusal below
        // drops the intent.
        begin(work, Policy::foregroundAutomation);
        auto edited = work;
        edited.dpi = 1600;
        profiles().updateProfile(edited);
        // The orchestrator's read-back after the write fires the callback in the middle of the await.
        orchestrator().fireProfileCapabilitiesChanged();
        answerApply(accepted);
        if (accepted) {
            // After an accepted write the flagged reconciliation sends the 1600 DPI plan at once,
            // under the same policy, and clears the flag.
            EXPECT_EQ(applyCalls().size(), 2u);
            EXPECT_EQ(state->profileApplyTaskWritePlan(), (ProfileWritePlan{{{0, 1600}}, 500, {}}));
            EXPECT_FALSE(state->profileApplyNeedsReconciliation());
            EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, Policy::foregroundAutomation);
            answerApply(true);
            EXPECT_EQ(state->lastAppliedProfileWritePlan(), (ProfileWritePlan{{{0, 1600}}, 500, {}}));
        } else {
            // A refusal ends the apply and clears the flag, so the stale plan is never written.
            EXPECT_EQ(applyCalls().size(), 1u);
            EXPECT_FALSE(state->profileApplyIntent());
            EXPECT_FALSE(state->profileApplyNeedsReconciliation());
            EXPECT_FALSE(state->pendingProfileID());
        }
    }
}

TEST_F(AppStateProfileApplyTest, CapabilityReadsAfterASuccessWriteOnlyAChangedPlan) {
    applied(work, Policy::foregroundAutomation);
    // Three reads with an unchanged plan send nothing and leave the generation at 1.
    for (int read = 0; read < 3; ++read) orchestrator().fireProfileCapabilitiesChanged();
    drain();
    EXPECT_EQ(applyCalls().size(), 1u);
    EXPECT_EQ(state->profileApplyGeneration(), 1u);

    auto edited = work;
    edited.buttonMappings = {mapping(0x53, ButtonAction::disabled())};
    // Changing only the mappings changes the plan, so the next event writes again.
    profiles().updateProfile(edited);
    orchestrator().fireProfileCapabilitiesChanged();
    drain();
    EXPECT_EQ(applyCalls().size(), 2u);
    EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, Policy::foregroundAutomation);
    answerApply(true);
    // A disabled action becomes a diverted mapping with no remap target.
    EXPECT_EQ(state->lastAppliedProfileWritePlan()->buttonMappings,
              (std::vector<SavedButtonMapping>{{0x53, std::nullopt, true}}));
}

TEST_F(AppStateProfileApplyTest, ActivatingTheProfileOnTheDeviceWritesItAgain) {
    // Activation goes through the same apply path with the fixed policy.
    state->activateProfile(work);
    drain();
    answerApply(true);
    // Unlike a capabilities event, a second activation writes again though the plan has not
    // changed.
    state->activateProfile(work);
    drain();
    EXPECT_EQ(applyCalls(),
              (std::vector<std::string>{"applyProfile(Work, target:1, 0)", "applyProfile(Work, target:1, 0)"}));
    EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, Policy::fixed);
}

TEST_F(AppStateProfileApplyTest, ANewDeviceSessionReappliesWhatStillBelongsToIt) {
    const struct {
        const char* name;
        Policy policy;
        bool activateAnotherFirst;
        bool reapplied;
    } cases[] = {
        {"the foreground's profile follows its target", Policy::foregroundAutomation, true, true},
        {"the user's profile while still active", Policy::fixed, false, true},
        {"the user's profile once no longer active", Policy::fixed, true, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        applied(work, testCase.policy);
        // Marking the store's first profile active means Work, added after it, is no longer the
        // active one.
        if (testCase.activateAnotherFirst) profiles().markActive(profiles().profiles().front().id);
        const auto generation = state->profileApplyGeneration();
        // A foreground intent follows its target into the new session whatever is active; a fixed
        // one is reapplied only while its profile is still active, and is otherwise dropped, which
        // raises the generation by one.
        reconnect("target:1");
        if (testCase.reapplied) {
            // The reapply carries epoch 1, the session the reconnect began.
            EXPECT_EQ(applyCalls().back(), "applyProfile(Work, target:1, 1)");
            EXPECT_EQ(state->profileApplyIntent()->target, ProfileIntentTarget::bound({"target:1", 1}));
            EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, testCase.policy);
        } else {
            EXPECT_EQ(applyCalls().size(), 1u);
            EXPECT_FALSE(state->profileApplyIntent());
            EXPECT_EQ(state->profileApplyGeneration(), generation + 1);
        }
        // The reapply is never answered, so the last-applied context still names epoch 0.
        EXPECT_EQ(state->lastAppliedProfileContext(), (ProfileApplyContext{"target:1", 0}));
    }
}

TEST_F(AppStateProfileApplyTest, AnIntentThatNoLongerFitsIsDroppedAndTheLastApplyKept) {
    enum class Trigger { reconcile, revalidate };
    const struct {
        const char* name;
        std::function<void()> change;
        Trigger trigger;
    } cases[] = {
        {"the profile was deleted",
         [this] {
             // Another profile is made active first, then Work is deleted.
             profiles().markActive(profiles().profiles().front().id);
             profiles().deleteProfile(work.id);
         },
         Trigger::reconcile},
        {"the profile can no longer be written",
         [this] {
             auto edited = work;
             edited.buttonMappings = {mapping(70000, ButtonAction::disabled())};
             profiles().updateProfile(edited);
         },
         Trigger::reconcile},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        applied(work, Policy::foregroundAutomation);
        const auto generation = state->profileApplyGeneration();
        testCase.change();
        if (testCase.trigger == Trigger::reconcile) {
            orchestrator().fireProfileCapabilitiesChanged();
        } else {
            state->revalidateProfileApplyIntent();
        }
        drain();
        EXPECT_FALSE(state->profileApplyIntent());
        // Dropping the intent raises the generation by one and sends nothing.
        EXPECT_EQ(state->profileApplyGeneration(), generation + 1);
        EXPECT_EQ(applyCalls().size(), 1u);
        // The record of the last successful apply survives the dropped intent.
        EXPECT_EQ(state->lastAppliedProfileID(), work.id);
        EXPECT_EQ(state->lastAppliedProfileContext(), (ProfileApplyContext{"target:1", 0}));
        EXPECT_EQ(state->lastAppliedProfileWritePlan(), (ProfileWritePlan{{{0, 800}}, 500, {}}));
    }
}

// A refused apply of the active profile stands: a later reconciliation (a pass's reads, the mouse
// coming back) tries again, not the refusal itself. On the same session the tries back off (5 s
// after the failed one began, then 10 s, doubling); a new session tries at once.
TEST_F(AppStateProfileApplyTest, ARefusedApplyOfTheActiveProfileIsTriedAgainWithBackOff) {
    using namespace std::chrono_literals;
    for (const auto policy : {Policy::fixed, Policy::foregroundAutomation}) {
        SCOPED_TRACE(policy == Policy::fixed ? "the user's" : "automatic");
        freshState();
        // Work is made active before it is begun, so its refusal keeps the intent for later
        // retries.
        profiles().markActive(work.id);
        begin(work, policy);
        answerApply(false);
        ASSERT_TRUE(state->profileApplyIntent());
        EXPECT_FALSE(state->lastAppliedProfileID());
        EXPECT_FALSE(state->pendingProfileID());
        EXPECT_EQ(applyCalls().size(), 1u) << "not again at once";
        // Each step advances the clock and then fires a capabilities event; a retry happens only
        // on such a reconciliation, never from time passing alone.
        const auto reconcileAfter = [this](Duration wait) {
            clock.advance(wait);
            orchestrator().fireProfileCapabilitiesChanged();
            drain();
        };

        // No time passed between begin and refusal, so 4 s after the failed start is too early and
        // one more second makes 5 s, when the retry is due.
        reconcileAfter(4s);
        EXPECT_EQ(applyCalls().size(), 1u) << "not before 5 s";
        reconcileAfter(1s);
        EXPECT_EQ(applyCalls().size(), 2u);
        answerApply(false);
        // The second refusal doubles the wait to 10 s from when that retry began.
        reconcileAfter(9s);
        EXPECT_EQ(applyCalls().size(), 2u) << "the second failure waits 10 s";
        reconcileAfter(1s);
        EXPECT_EQ(applyCalls().size(), 3u);
        answerApply(false);
        // The automatic row instead shows a reconnect retrying at once, whatever the back-off.
        if (policy == Policy::fixed) {
            reconcileAfter(19s);
            EXPECT_EQ(applyCalls().size(), 3u) << "the third waits 20 s";
            reconcileAfter(1s);
            EXPECT_EQ(applyCalls().size(), 4u);
        } else {
            reconnect("target:1");
            EXPECT_EQ(applyCalls().size(), 4u) << "the mouse back: at once";
        }
        // A success finally records Work as last applied.
        answerApply(true);
        EXPECT_EQ(state->lastAppliedProfileID(), work.id);
    }
}

// The active profile goes to whichever mouse the user selects; a request for another profile stays
// with the mouse it was made for.
TEST_F(AppStateProfileApplyTest, TheActiveProfileFollowsTheSelectionToAnotherTarget) {
    freshState();
    applied(work, Policy::foregroundAutomation);
    // With Work active and applied automatically, moving the selection keeps the intent on
    // revalidation, and the next event writes Work to target:2 at the same epoch.
    device().setActiveGraphTargetID("target:2");
    state->revalidateProfileApplyIntent();
    EXPECT_TRUE(state->profileApplyIntent());
    orchestrator().fireProfileCapabilitiesChanged();
    drain();
    EXPECT_EQ(applyCalls(),
              (std::vector<std::string>{"applyProfile(Work, target:1, 0)", "applyProfile(Work, target:2, 0)"}));

    // Second half: Work, applied by hand, is active, then Other is begun but not yet accepted.
    freshState();
    applied(work);
    const auto other = addProfile("Other", 1600, 1000);
    begin(other);
    device().setActiveGraphTargetID("target:2");
    // Other was requested for target:1 and is not active, so the move drops its intent and nothing
    // goes to target:2.
    orchestrator().fireProfileCapabilitiesChanged();
    drain();
    EXPECT_FALSE(state->profileApplyIntent()) << "Other never became the active profile";
    EXPECT_EQ(applyCalls().size(), 2u);
    EXPECT_EQ(activeName(), "Work");
}

TEST_F(AppStateProfileApplyTest, ASupersededTaskTouchesNoField) {
    const struct {
        const char* name;
        bool byNewerBegin;
    } cases[] = {{"cancelled", false}, {"superseded by a newer begin", true}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        applied(work);
        const auto other = addProfile("Other", 1600, 1000);
        begin(other);
        if (testCase.byNewerBegin) {
            auto third = addProfile("Third", 400, 125);
            begin(third);
        } else {
            state->cancelProfileApply();
        }
        // Read after the cancel or newer begin, so they describe the state the stale answer must
        // leave alone.
        const auto generation = state->profileApplyGeneration();
        const auto task = state->profileApplyTask();
        std::vector<Field> touched;
        // Records every field AppState reports changed; the list must stay empty.
        const auto subscription = state->observe([&](Field field) { touched.push_back(field); });
        // Cleared so the only entry left to check is the stale task's span finish.
        observability->log.clear();

        // Accepts the pending call of a task that was cancelled or superseded.
        orchestrator().answerAt<bool>("applyProfile", 0, true);
        drain();
        EXPECT_TRUE(touched.empty());
        EXPECT_EQ(state->profileApplyGeneration(), generation);
        EXPECT_EQ(state->profileApplyTask(), task);
        EXPECT_EQ(activeName(), "Work");
        EXPECT_EQ(state->lastAppliedProfileID(), work.id);
        EXPECT_EQ(state->lastAppliedProfileWritePlan(), (ProfileWritePlan{{{0, 800}}, 500, {}}));
        // The stale task still finishes its span as cancelled.
        EXPECT_EQ(observability->log.at(0), "span.finish profile.apply cancelled");
    }
}

TEST_F(AppStateProfileApplyTest, TheCommitRunsOnceAndOnlyAfterASuccess) {
    const struct {
        const char* name;
        bool waitsForCapabilities;
        bool accepted;
        bool cancel;
        int commits;
    } cases[] = {
        {"succeeded", false, true, false, 1},
        {"succeeded once the capabilities loaded", true, true, false, 1},
        {"failed", false, false, false, 0},
        {"cancelled", false, true, true, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The waiting row begins disconnected, so the commit must be kept until the capabilities
        // arrive.
        freshState(!testCase.waitsForCapabilities);
        int commits = 0;
        // The counter shows the commit runs once on success and never on refusal or cancel.
        begin(work, Policy::fixed, [&commits] { ++commits; });
        if (testCase.waitsForCapabilities) {
            EXPECT_TRUE(applyCalls().empty());
            connectDevice();
            orchestrator().fireProfileCapabilitiesChanged();
            drain();
        }
        if (testCase.cancel) state->cancelProfileApply();
        answerApply(testCase.accepted);
        EXPECT_EQ(commits, testCase.commits);
        // The commit stands in for marking the profile active.
        EXPECT_EQ(activeName(), "Default");
        if (!testCase.accepted || testCase.cancel) continue;
        // After it runs, the commit is removed from the intent.
        EXPECT_FALSE(state->profileApplyIntent()->commit);

        // A later reapply of an edited plan succeeds without running the commit a second time.
        auto edited = work;
        edited.dpi = 3200;
        profiles().updateProfile(edited);
        orchestrator().fireProfileCapabilitiesChanged();
        drain();
        answerApply(true);
        EXPECT_EQ(applyCalls().size(), 2u);
        EXPECT_EQ(commits, 1);
    }
}

TEST_F(AppStateProfileApplyTest, AUserRequestWaitingForCapabilitiesSurvivesAReconnect) {
    const struct {
        const char* target;
        bool applied;
    } cases[] = {{"target:1", true}, {"target:2", false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.target);
        freshState(false);
        // Connected with a target but without connectDevice, so activation records an intent bound
        // to target:1 at epoch 0 and sends nothing.
        device().setIsConnected(true);
        device().setActiveGraphTargetID("target:1");
        state->activateProfile(work);
        drain();
        ASSERT_EQ(state->profileApplyIntent()->target, ProfileIntentTarget::bound({"target:1", 0}));

        // Reconnecting to the same target rebinds the waiting request to epoch 1 and applies it;
        // reconnecting to target:2 drops it.
        reconnect(testCase.target);
        if (testCase.applied) {
            EXPECT_EQ(applyCalls(), (std::vector<std::string>{"applyProfile(Work, target:1, 1)"}));
            answerApply(true);
            EXPECT_EQ(activeName(), "Work");
            EXPECT_EQ(state->lastAppliedProfileContext(), (ProfileApplyContext{"target:1", 1}));
        } else {
            EXPECT_TRUE(applyCalls().empty());
            EXPECT_FALSE(state->profileApplyIntent());
            EXPECT_FALSE(state->pendingProfileID());
            EXPECT_EQ(activeName(), "Default");
        }
    }
}

TEST_F(AppStateProfileApplyTest, TheGenerationWrapsAndStillOrdersTasks) {
    // From the maximum, the next begin wraps the generation to 0, and its accepted answer is still
    // recognised as current.
    AppStateProfileApplyTestAccess::setGeneration(*state, std::numeric_limits<uint64_t>::max());
    begin(work);
    EXPECT_EQ(state->profileApplyGeneration(), 0u);
    answerApply(true);
    EXPECT_EQ(state->lastAppliedProfileID(), work.id);
    // Cancelling also advances the generation, wrapping from the maximum to 0.
    AppStateProfileApplyTestAccess::setGeneration(*state, std::numeric_limits<uint64_t>::max());
    state->cancelProfileApply();
    EXPECT_EQ(state->profileApplyGeneration(), 0u);
}

TEST_F(AppStateProfileApplyTest, ATaskWhoseStateIsGoneBeforeItStartsDoesNothing) {
    // The state is released before the loop runs the task, so the task must find it gone and
    // neither call the orchestrator nor log.
    state->beginProfileApply(work, Policy::fixed, nullptr);
    state.reset();
    drain();
    EXPECT_TRUE(applyCalls().empty());
    EXPECT_TRUE(observability->log.empty());
}

} // namespace korvel::app_state_profile_apply_test

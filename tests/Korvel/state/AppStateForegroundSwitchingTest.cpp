/*
 * Tests how the application state chooses and applies a profile when the foreground application
 * changes. Each case rebuilds the state with a connected device and two application-bound
 * profiles, drives it through the fake foreground observer and drains pending work after every
 * event. It then answers the orchestrator's suspended applyProfile calls by position. Assertions
 * read the recorded applyProfile calls, the apply generation, the pending and active profiles, the
 * apply intent and the analytics captures.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

namespace korvel::app_state_foreground_switching_test {

using namespace korvel::testing;

// "Default" is active and unbound; "Code" and "Mail" are bound to their applications.
class AppStateForegroundSwitchingTest : public AppStateFixture {
protected:
    AppStateForegroundSwitchingTest() { freshState(); }

    // Passing false marks polling capabilities as unloaded, so a chosen profile stays pending
    // without an applyProfile call. The profiles are added after connecting, on the new state.
    void freshState(bool capabilitiesLoaded = true) {
        startOver();
        connectDevice();
        if (!capabilitiesLoaded) device().setPollingCapabilityLoadState(DeviceCapabilityLoadState::unloaded);
        profiles().addProfile({uuids->makeUUID(), "Code", false, "com.example.code", 800, 500, 0, 5, false, {}});
        profiles().addProfile({uuids->makeUUID(), "Mail", false, "com.example.mail", 3200, 125, 0, 5, false, {}});
    }

    // Draining after the event lets the state's asynchronous reaction finish before the test
    // asserts.
    void front(const std::optional<std::string>& bundleID) {
        system->foreground->bringToFront(bundleID);
        drain();
    }

    // Answers the suspended applyProfile call at the given position with accepted, then drains so
    // the state handles the result.
    void answerApply(bool accepted, std::size_t position = 0) {
        orchestrator().answerAt<bool>("applyProfile", position, accepted);
        drain();
    }

    // Filters by prefix, so other scripted orchestrator calls do not disturb the expected
    // sequences.
    std::vector<std::string> applyCalls() {
        std::vector<std::string> found;
        for (const auto& call : orchestrator().calls()) {
            if (call.starts_with("applyProfile")) found.push_back(call);
        }
        return found;
    }

    std::string activeName() { return profiles().activeProfile() ? profiles().activeProfile()->name : "none"; }
    // Gives "none" for an empty optional as well as for an unknown id, since the loop never
    // matches either.
    std::string nameOf(const std::optional<UUID>& id) {
        for (const auto& profile : profiles().profiles()) {
            if (profile.id == id) return profile.name;
        }
        return "none";
    }
};

// Runs once with capabilities loaded and once without. Either way the repeat of the same
// application starts no second apply and leaves the generation at 1, and a call is made only once
// capabilities are loaded.
TEST_F(AppStateForegroundSwitchingTest, TheSameApplicationTwiceWhileItsProfileIsPendingBeginsOnce) {
    for (const bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "applying" : "waiting for capabilities");
        freshState(loaded);
        front("com.example.code");
        front("com.example.code");
        EXPECT_EQ(state->profileApplyGeneration(), 1u);
        EXPECT_EQ(nameOf(state->pendingProfileID()), "Code");
        EXPECT_EQ(applyCalls().size(), loaded ? 1u : 0u);
    }
}

// Both applies are in flight. Answering Code's first leaves Default active, because Mail has
// superseded it, and answering Mail's then activates Mail. The two completion captures are
// recorded as cancelled and then succeeded.
TEST_F(AppStateForegroundSwitchingTest, SwitchingToAnotherApplicationCancelsTheEarlierProfile) {
    front("com.example.code");
    const auto chosen = state->handleForegroundApplicationChange("com.example.mail");
    drain();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "Mail");
    EXPECT_EQ(applyCalls(),
              (std::vector<std::string>{"applyProfile(Code, target:1, 0)", "applyProfile(Mail, target:1, 0)"}));

    answerApply(true);
    EXPECT_EQ(activeName(), "Default");
    EXPECT_EQ(nameOf(state->pendingProfileID()), "Mail");
    answerApply(true);
    EXPECT_EQ(activeName(), "Mail");
    EXPECT_FALSE(state->pendingProfileID());
    std::vector<KorvelAnalyticsValue> outcomes;
    for (const auto& properties : observability->capturesOf(KorvelAnalyticsEventName::profileAutoSwitchCompleted)) {
        EXPECT_EQ(properties.at(KorvelAnalyticsProperty::activationMode), KorvelAnalyticsValue::category("automatic"));
        outcomes.push_back(properties.at(KorvelAnalyticsProperty::outcome));
    }
    EXPECT_EQ(outcomes, (std::vector<KorvelAnalyticsValue>{KorvelAnalyticsValue::category("cancelled"),
                                                           KorvelAnalyticsValue::category("succeeded")}));
}

// An unbound application falls back to the active Default. Even when Default is already on the
// device, returning to it while Code is pending issues a fresh apply and bumps the generation
// once.
TEST_F(AppStateForegroundSwitchingTest, BackToTheActiveProfileReplacesThePendingOne) {
    const struct {
        const char* name;
        bool activeAlreadyOnDevice;
        std::vector<std::string> calls;
    } cases[] = {
        {"the active profile is on the device",
         true,
         {"applyProfile(Default, target:1, 0)", "applyProfile(Code, target:1, 0)",
          "applyProfile(Default, target:1, 0)"}},
        {"the active profile never reached the device",
         false,
         {"applyProfile(Code, target:1, 0)", "applyProfile(Default, target:1, 0)"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        if (testCase.activeAlreadyOnDevice) {
            front("com.example.unbound");
            answerApply(true);
        }
        front("com.example.code");
        const auto generation = state->profileApplyGeneration();
        front("com.example.unbound");
        EXPECT_EQ(applyCalls(), testCase.calls);
        EXPECT_EQ(state->profileApplyGeneration(), generation + 1);
        EXPECT_EQ(nameOf(state->pendingProfileID()), "Default");
        ASSERT_TRUE(state->profileApplyIntent());
        EXPECT_EQ(nameOf(state->profileApplyIntent()->profileID), "Default");
        EXPECT_EQ(state->profileApplyIntent()->sessionPolicy, ProfileIntentSessionPolicy::foregroundAutomation);

        answerApply(true);
        EXPECT_EQ(activeName(), "Default");
        answerApply(true);
        EXPECT_EQ(activeName(), "Default");
        EXPECT_FALSE(state->pendingProfileID());
    }
}

// The blank identifier behaves like no application and the padded one like the bound one, so after
// a confirmed apply each repeat leaves the single call and the generation untouched.
TEST_F(AppStateForegroundSwitchingTest, AProfileAlreadyOnTheDeviceInThisSessionMakesNoDeviceCall) {
    const struct {
        const char* name;
        std::optional<std::string> first;
        std::optional<std::string> again;
    } cases[] = {
        {"no application", "com.example.unbound", std::nullopt},
        {"a blank identifier", "com.example.unbound", " \n"},
        {"an unbound application", "com.example.unbound", "com.example.other"},
        {"the bound application", "com.example.code", "com.example.code"},
        {"the bound application, padded", "com.example.code", " com.example.code\t"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        freshState();
        front(testCase.first);
        answerApply(true);
        const auto generation = state->profileApplyGeneration();
        const auto active = activeName();
        front(testCase.again);
        front(testCase.again);
        EXPECT_EQ(applyCalls().size(), 1u);
        EXPECT_EQ(state->profileApplyGeneration(), generation);
        EXPECT_EQ(activeName(), active);
        EXPECT_EQ(nameOf(state->profileApplyIntent()->profileID), active);
    }
}

// With no profiles, there is nothing to choose, so the generation stays at 0 and no intent or call
// appears.
TEST_F(AppStateForegroundSwitchingTest, WithoutProfilesNothingHappens) {
    profiles().setProfiles({});
    EXPECT_FALSE(state->handleForegroundApplicationChange("com.example.code"));
    drain();
    EXPECT_FALSE(state->profileApplyIntent());
    EXPECT_FALSE(state->pendingProfileID());
    EXPECT_EQ(state->profileApplyGeneration(), 0u);
    EXPECT_TRUE(applyCalls().empty());
}

// The fake observer still holds the state's handler after the state is destroyed, so firing it
// checks that the handler does nothing: no orchestrator calls and no observability entries.
TEST_F(AppStateForegroundSwitchingTest, TheCallbackDoesNothingOnceTheStateIsGone) {
    const std::weak_ptr<AppState> weak = state;
    state.reset();
    ASSERT_TRUE(weak.expired());
    system->foreground->bringToFront("com.example.code");
    drain();
    EXPECT_TRUE(orchestrator().calls().empty());
    EXPECT_TRUE(observability->log.empty());
}

} // namespace korvel::app_state_foreground_switching_test

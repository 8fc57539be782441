/*
 * Tests how AppState is built, started, stopped and torn down. The fake system's journal records
 * each make, start and stop in order, which the tests compare against exact sequences. Stored
 * profile documents in user defaults are bootstrapped into the profiles model, and injected
 * collaborators are used instead of building the matching system services. The application state
 * must not be kept alive by its callbacks and must not act through them after it is gone.
 */
#include "Korvel/profiles/AppProfileCoding.h"
#include "KorvelServices/ProfilesResult.h"
#include "KorvelServices/UserDefaultsKey.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace korvel::app_state_test {

using namespace korvel::testing;

using AppStateTest = AppStateFixture;

// IDs that differ only in their first and last bytes, so that tags give distinct, predictable
// identifiers.
UUID appStateTestID(uint8_t tag) {
    UUID id;
    id.bytes[0] = 0xC0;
    id.bytes[15] = tag;
    return id;
}

// DPI is 800 plus the tag and the rate is 500 Hz, so stored profiles differ from the default's
// 1600 and 1000. The mapping's ID sets the high bit of the tag, which keeps it apart from the
// profile's own ID.
AppProfile appStateTestProfile(const std::string& name, uint8_t tag, bool active) {
    const AppButtonMapping mapping{appStateTestID(0x80 | tag), "Back", 83, ButtonAction::disabled()};
    return AppProfile{appStateTestID(tag), name, active, std::nullopt, 800 + tag, 500, 0, 5, false, {mapping}};
}

// Wraps text as the raw byte data that profiles are stored under.
UserDefaultsValue appStateTestData(const std::string& text) { return UserDefaultsData(text.begin(), text.end()); }

// A raw launch-at-login status of 1 reads as enabled. Construction builds the eleven parts in a
// fixed order. Starting then runs the pointer observer, the orchestrator's monitoring and refresh,
// one acceleration read, and the foreground and power observers. Stopping then reverses only part
// of that order and ends with the orchestrator.
TEST_F(AppStateTest, StartsEverythingInOrderAndStopsInOrder) {
    system->launchAtLoginService->rawStatus = 1;
    makeState(true);
    drain();
    EXPECT_EQ(state->launchAtLogin()->status(), LaunchAtLoginStatus::enabled);
    EXPECT_EQ(*system->journal,
              (Journal{"make.launchAtLogin", "make.notificationPermission", "make.settings", "make.runtime",
                       "make.acceleration", "make.foreground", "make.power", "make.dispatcher", "make.pointer",
                       "make.trust", "make.orchestrator", "pointer.start", "orchestrator.startMonitoring",
                       "orchestrator.restartPeriodicRefresh", "acceleration.read", "foreground.start", "power.start"}));
    system->journal->clear();
    state->stop();
    EXPECT_EQ(*system->journal, (Journal{"pointer.stop", "foreground.stop", "power.stop", "dispatcher.cancelAll",
                                         "orchestrator.stopMonitoring"}));
}

// Nothing stored makes a default profile and saves it once. Undecodable data or another schema
// version shows the default, reports the issue, blocks persistence and writes nothing. A list
// without an active profile has its first profile activated and is saved once. A valid list with
// an active profile is loaded without saving.
TEST_F(AppStateTest, BootstrapsTheStoredProfiles) {
    const auto work = appStateTestProfile("Work", 1, true);
    const auto play = appStateTestProfile("Play", 2, false);
    auto inactiveWork = work;
    inactiveWork.isActive = false;
    const std::string unreadable = "Saved profiles could not be read. Korvel left the stored data unchanged.";
    const struct {
        const char* name;
        std::optional<std::string> stored;
        std::vector<std::string> profiles; // name, "*" when active
        std::optional<std::string> issue;
        bool blocked;
        std::size_t saves;
    } cases[] = {
        {"nothing stored", std::nullopt, {"Default*"}, std::nullopt, false, 1},
        {"undecodable data", "{\"schemaVersion\": 1, \"profiles\": [", {"Default*"}, unreadable, true, 0},
        {"another schema version", R"({"schemaVersion": 2, "profiles": []})", {"Default*"}, unreadable, true, 0},
        {"a list with an active profile",
         AppProfileCoding::encodeDocument({work, play}),
         {"Work*", "Play"},
         std::nullopt,
         false,
         0},
        {"a list without an active profile",
         AppProfileCoding::encodeDocument({inactiveWork, play}),
         {"Work*", "Play"},
         std::nullopt,
         false,
         1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh store per row, so the write count and the stored bytes belong to this row alone.
        defaults = std::make_shared<InMemoryUserDefaults>();
        if (testCase.stored) defaults->values[profilesKey] = appStateTestData(*testCase.stored);
        makeState();

        std::vector<std::string> names;
        for (const auto& each : profiles().profiles()) names.push_back(each.name + (each.isActive ? "*" : ""));
        EXPECT_EQ(names, testCase.profiles);
        EXPECT_EQ(profiles().profilePersistenceIssue(), testCase.issue);
        EXPECT_EQ(profiles().isPersistenceBlocked(), testCase.blocked);
        EXPECT_FALSE(profiles().isRestoringProfiles());
        EXPECT_EQ(defaults->writeCount, testCase.saves);
        // When nothing was saved, stored data, including data that could not be read, must stay
        // exactly as it was.
        if (testCase.saves == 0 && testCase.stored) {
            EXPECT_EQ(defaults->values.at(profilesKey), appStateTestData(*testCase.stored)) << "left byte for byte";
        }
        // Any save must hold the encoding of the profiles now in memory.
        if (testCase.saves > 0) {
            EXPECT_EQ(defaults->values.at(profilesKey),
                      appStateTestData(AppProfileCoding::encodeDocument(profiles().profiles())));
        }
        if (testCase.profiles[0] == "Default*") {
            const auto& made = profiles().profiles()[0];
            EXPECT_EQ(made.dpi, 1600);
            EXPECT_EQ(made.pollingRateHz, 1000);
        }
        // The device model mirrors the active profile's mappings and the summaries from the start.
        EXPECT_EQ(device().activeButtonMappings(), profiles().buttonMappings());
        EXPECT_EQ(device().runtimeProfiles(), profiles().runtimeProfiles());
    }
}

// Building without starting queries trust once, but records no start entries, device calls,
// acceleration reads or button-event task. Every callback and part is still wired, and the gesture
// recognizer uses a threshold of 80 and an axis ratio of 1.35.
TEST_F(AppStateTest, WithoutStartNothingObservesMonitorsOrLoops) {
    system->trust->trusted = false;
    makeState(false);
    drain();
    EXPECT_EQ(*system->journal, (Journal{"make.launchAtLogin", "make.notificationPermission", "make.settings",
                                         "make.runtime", "make.acceleration", "make.foreground", "make.power",
                                         "make.dispatcher", "make.pointer", "make.trust", "make.orchestrator"}));
    EXPECT_TRUE(runtime->calls().empty());
    EXPECT_TRUE(orchestrator().calls().empty());
    EXPECT_EQ(system->acceleration->reads, 0);
    EXPECT_EQ(state->buttonEventTask(), std::nullopt);
    // The graph is complete all the same.
    EXPECT_FALSE(state->isAccessibilityTrusted());
    EXPECT_EQ(system->trust->queries, 1);
    EXPECT_EQ(orchestrator().parts().runtime, runtime);
    EXPECT_EQ(orchestrator().parts().device, state->device());
    EXPECT_EQ(orchestrator().parts().settings, state->settings());
    EXPECT_EQ(orchestrator().parts().manualRefreshTimeout, std::chrono::seconds(30));
    EXPECT_TRUE(orchestrator().onProfileCapabilitiesChanged());
    EXPECT_TRUE(system->pointer->onMotion());
    EXPECT_TRUE(system->foreground->onBundleIDChange());
    EXPECT_TRUE(system->power->onWake());
    EXPECT_EQ(state->profileApplyGeneration(), 0u);
    EXPECT_EQ(state->buttonGestureRecognizer().threshold(), 80.0);
    EXPECT_EQ(state->buttonGestureRecognizer().axisRatio(), 1.35);
}

// The lowBatteryThreshold of 35 comes from the standard defaults, not the profiles' store with 50.
// An injected settings model is used as is and is passed to the orchestrator, and make.settings is
// never journaled for it.
TEST_F(AppStateTest, SettingsAreTheInjectedModelElseTheStandardOnes) {
    // The profiles' store and the standard defaults disagree: only the standard ones count.
    defaults->values[std::string(UserDefaultsKey::lowBatteryThreshold)] = int64_t{50};
    standardDefaults->values[std::string(UserDefaultsKey::lowBatteryThreshold)] = int64_t{35};
    makeState();
    EXPECT_EQ(state->settings()->lowBatteryThreshold(), 35);
    EXPECT_EQ(std::count(system->journal->begin(), system->journal->end(), "make.settings"), 1);

    system->journal->clear();
    const auto injected = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    AppState::Injections injections;
    injections.settings = injected;
    makeState(false, injections);
    EXPECT_EQ(state->settings(), injected);
    EXPECT_EQ(orchestrator().parts().settings, injected);
    EXPECT_EQ(std::count(system->journal->begin(), system->journal->end(), "make.settings"), 0);
}

// With every injectable part supplied, only the launch-at-login model, the notification model and
// the orchestrator are built from system services.
TEST_F(AppStateTest, InjectedCollaboratorsAreNotBuiltBySystemServices) {
    auto journal = std::make_shared<Journal>();
    AppState::Injections injections;
    injections.runtime = std::make_shared<ScriptedDeviceRuntime>();
    injections.accelerationService = std::make_shared<FakeMouseAccelerationService>(journal);
    injections.foregroundAppObserver = std::make_shared<FakeForegroundAppObserver>(journal);
    injections.systemPowerObserver = std::make_shared<FakeSystemPowerObserver>(journal);
    injections.buttonActionDispatcher = std::make_shared<RecordingButtonActionDispatcher>(journal);
    injections.pointerMotionObserver = std::make_shared<FakePointerMotionObserver>(journal);
    injections.accessibilityTrust = std::make_shared<FakeAccessibilityTrust>();
    injections.settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    // A copy kept to compare pointers after makeState has taken the injections.
    const auto expected = injections;
    makeState(false, injections);

    // The launch-at-login and notification models and the orchestrator are never injected.
    EXPECT_EQ(*system->journal, (Journal{"make.launchAtLogin", "make.notificationPermission", "make.orchestrator"}));
    EXPECT_EQ(orchestrator().parts().runtime, expected.runtime);
    EXPECT_EQ(state->accelerationService(), expected.accelerationService);
    EXPECT_EQ(state->foregroundAppObserver(), expected.foregroundAppObserver);
    EXPECT_EQ(state->systemPowerObserver(), expected.systemPowerObserver);
    EXPECT_EQ(state->buttonActionDispatcher(), expected.buttonActionDispatcher);
    EXPECT_EQ(state->pointerMotionObserver(), expected.pointerMotionObserver);
    EXPECT_EQ(state->accessibilityTrust(), expected.accessibilityTrust);
    EXPECT_EQ(state->settings(), expected.settings);
    EXPECT_EQ(state->observability(), observability);
}

// The state expires as soon as the test drops it. Events fired afterwards through the
// orchestrator, pointer, foreground and power fakes cause no device call, no log entry and no
// dispatched action.
TEST_F(AppStateTest, CallbacksNeitherKeepTheStateNorActOnceItIsGone) {
    makeState();
    drain();
    const std::weak_ptr<AppState> weak = state;
    state.reset();
    EXPECT_TRUE(weak.expired()) << "a callback holds the application state";

    orchestrator().fireProfileCapabilitiesChanged();
    system->pointer->move(120, 0);
    system->foreground->bringToFront(std::string("com.example.editor"));
    system->power->wake();
    drain();
    EXPECT_TRUE(orchestrator().calls().empty());
    EXPECT_TRUE(observability->log.empty());
    EXPECT_TRUE(system->dispatcher->dispatched.empty());
}

// The provider handed to the orchestrator answers the current summaries, including the duplicated
// profile's defaults. Once the state is gone, it answers an empty list instead.
TEST_F(AppStateTest, ProfileInfoProviderAnswersTheSummariesWhileTheModelLives) {
    makeState();
    profiles().duplicateProfile(profiles().profiles()[0]);
    const auto provider = orchestrator().parts().profileInfoProvider;
    const auto answered = provider().profiles;
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered, profiles().runtimeProfiles());
    EXPECT_EQ(answered[1].name, "Default Copy");
    EXPECT_FALSE(answered[1].isActive);
    EXPECT_EQ(answered[1].dpiSettings, (std::vector<DPISetting>{{0, 1600}}));
    EXPECT_EQ(answered[1].pollingRateHz, 1000);

    state.reset();
    EXPECT_TRUE(provider().profiles.empty());
}

} // namespace korvel::app_state_test

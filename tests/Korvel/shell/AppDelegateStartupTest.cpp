/*
 * Exercises AppDelegate's launch path against the fixture's recording fakes. It covers when
 * observability is configured from build keys and environment, how consent preferences come from
 * settings, and how a login-item launch and a user launch differ in shell calls and readiness
 * events. It also covers how a duplicate or lock-failed launch exits before any state exists, and
 * how later settings changes reach observability and presentation. Each case calls prepare() to
 * rebuild a fresh delegate, then launch(), drain() and advance() to run the launch and move
 * virtual time. Assertions read the recorder's configurations, captures and log, and the shell's
 * call list.
 */
#include "Korvel/shell/OnboardingPresentation.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::app_delegate_startup_test {

using namespace korvel::testing;

namespace {

// Credential texts placed in the build's keys by startupBundle; the tests assert only whether
// configuration happened, never on these texts.
constexpr const char* startupDSN = "https://public@errors.example.com/7";
constexpr const char* startupToken = "phc_startup";

// Environment and both version keys are always present; each credential is added only when its
// optional holds a value, so std::nullopt models a build without it while "  \n" models one
// present but blank.
ObservabilityBundle startupBundle(std::optional<std::string> dsn, std::optional<std::string> token) {
    ObservabilityBundle bundle{{ObservabilityBundleKey::environment, "development"},
                               {ObservabilityBundleKey::shortVersion, "1.4.0"},
                               {ObservabilityBundleKey::version, "140"}};
    // operator[] inserts the key, or overwrites it if an earlier entry exists.
    if (dsn) bundle[ObservabilityBundleKey::sentryDSN] = *dsn;
    if (token) bundle[ObservabilityBundleKey::postHogProjectToken] = *token;
    return bundle;
}

} // namespace

// Each prepare() call replaces the recorder, shell and counters, so a table case never sees
// captures, calls or exit statuses left by the case before it.
class AppDelegateStartupTest : public AppDelegateFixture {
protected:
    // A new delegate over a new recorder, shell and operations; nothing launched yet.
    void prepare() {
        endWaitingCalls();
        observability = std::make_shared<RecordingObservabilityClient>();
        shell = std::make_shared<RecordingShellHost>();
        statesMade = 0;
        legacyAgentRemovals = 0;
        exitStatuses.clear();
        // With false the delegate starts without application state, as
        // NoContentWithoutApplicationState shows; state is only made later by launching.
        makeDelegate(false);
        installLaunchOperations();
    }

    // Each capture of `event` as "key=value key=value".
    std::vector<std::string> captured(KorvelAnalyticsEventName event) const {
        std::vector<std::string> texts;
        for (const auto& properties : observability->capturesOf(event)) {
            std::string text;
            for (const auto& [key, value] : properties) {
                text +=
                    fmt::format("{}{}={}", text.empty() ? "" : " ", rawValue(key), testing::analyticsValueText(value));
            }
            texts.push_back(text);
        }
        return texts;
    }

    // Counts exact, whole-line matches in the recorder's log; 0 when the line never appears.
    long logged(const std::string& line) const {
        return std::count(observability->log.begin(), observability->log.end(), line);
    }
};

using AppDelegateStartupDeathTest = AppDelegateStartupTest;

// Configuration needs at least one credential and a switch that is not exactly "1"; a blank token
// counts as absent, and keys holding only a crash-report address, with no environment or versions,
// are not configured either.
TEST_F(AppDelegateStartupTest, ConfiguresObservabilityOnlyWithCredentialsAndWithoutTheAutomationSwitch) {
    const std::string disable = "KORVEL_DISABLE_TELEMETRY_FOR_AUTOMATION";
    const struct {
        const char* name;
        std::map<std::string, std::string> variables;
        ObservabilityBundle bundle;
        bool configured;
    } cases[] = {
        {"both credentials", {}, startupBundle(startupDSN, startupToken), true},
        {"automation switch \"1\"", {{disable, "1"}}, startupBundle(startupDSN, startupToken), false},
        {"automation switch \"true\" is not \"1\"", {{disable, "true"}}, startupBundle(startupDSN, startupToken), true},
        {"empty automation switch", {{disable, ""}}, startupBundle(startupDSN, startupToken), true},
        {"only a crash-report address", {}, startupBundle(startupDSN, std::nullopt), true},
        {"only an analytics token", {}, startupBundle(std::nullopt, startupToken), true},
        {"no credentials", {}, startupBundle(std::nullopt, std::nullopt), false},
        {"a blank token is none", {}, startupBundle(std::nullopt, "  \n"), false},
        {"no configuration in the build's keys", {}, {{ObservabilityBundleKey::sentryDSN, startupDSN}}, false},
    };
    // Stored before any delegate exists; crash diagnostics are left unset, which is why the
    // expected preferences are {true, false, 2}.
    standardDefaults->set("AnalyticsEnabled", true);
    standardDefaults->set("ObservabilityNoticeVersion", int64_t{2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environmentVariables = c.variables;
        bundle = c.bundle;
        // Only prepare() runs, with no launch(), so these assertions show configuration happens
        // when the delegate is made.
        prepare();
        if (c.configured) {
            ASSERT_EQ(observability->configurations.size(), 1u);
            EXPECT_TRUE(observability->configurations[0].configuration.hasVendorCredentials());
            // The consent as stored, before any application state exists.
            EXPECT_EQ(observability->configurations[0].preferences, (ObservabilityPreferences{true, false, 2}));
        } else {
            EXPECT_TRUE(observability->configurations.empty());
        }
        // The startup span exists exactly when configuration happened, and its start is logged
        // once, not per attempt.
        EXPECT_EQ(delegate->appStartupSpan().has_value(), c.configured);
        EXPECT_EQ(logged("span.start app.startup"), c.configured ? 1 : 0);
    }
}

// Negative notice versions read back as 0, while 0, 1 and 7 pass through unchanged; the two
// switches are copied as set.
TEST_F(AppDelegateStartupTest, PreferencesTakeTheSwitchesAndANoticeVersionOfAtLeastOne) {
    const struct {
        bool analytics;
        bool crashes;
        int64_t notice;
        ObservabilityPreferences expected;
    } cases[] = {
        {true, false, -3, {true, false, 0}},
        {false, true, 0, {false, true, 0}},
        {true, true, 1, {true, true, 1}},
        {false, false, 7, {false, false, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Fresh in-memory defaults per case, so no setting from an earlier case leaks into the
        // next.
        SettingsModel settings(std::make_shared<InMemoryUserDefaults>());
        settings.setAnalyticsEnabled(c.analytics);
        settings.setCrashDiagnosticsEnabled(c.crashes);
        settings.setObservabilityNoticeVersion(c.notice);
        EXPECT_EQ(AppDelegate::observabilityPreferences(settings), c.expected);
    }
}

// Keys with a crash-report address make the launch configured, so "1" in the crash variable aborts
// inside prepare() with the matched message.
TEST_F(AppDelegateStartupDeathTest, ControlledCrashEndsAConfiguredLaunchOnly) {
    bundle = startupBundle(startupDSN, std::nullopt);
    environmentVariables = {{"KORVEL_CONTROLLED_CRASH", "1"}};
    EXPECT_DEATH(prepare(), "Korvel controlled symbolication verification crash");

    // Unconfigured, or any other value: the launch goes on.
    environmentVariables = {{"KORVEL_CONTROLLED_CRASH", "1"}, {"KORVEL_DISABLE_TELEMETRY_FOR_AUTOMATION", "1"}};
    // The telemetry switch leaves the launch unconfigured, so the same crash value does nothing
    // here.
    prepare();
    environmentVariables = {{"KORVEL_CONTROLLED_CRASH", "true"}};
    prepare();
    // Only the last prepare()'s recorder is checked: the "true" value configured it once and did
    // not crash.
    EXPECT_EQ(observability->configurations.size(), 1u);
}

// Detector answers are consumed in order. {false, true} gives a launch event that says user, but a
// presentation that sees a login item and so shows no window. No answers behaves as a user launch.
TEST_F(AppDelegateStartupTest, LoginItemLaunchStaysInTheBackgroundAndAUserLaunchShowsTheWindowTwice) {
    const std::vector<std::string> furniture{"configureStatusItem", "startMenuBarStatusObservation",
                                             "configureMenuBarPopover"};
    // Appends a case's own calls after the three status-item calls every launch makes.
    auto with = [&](std::vector<std::string> more) {
        auto calls = furniture;
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    const struct {
        const char* name;
        std::deque<bool> detectorAnswers;
        const char* launchReason;
        // Shell calls when launching returns, and in the end.
        std::vector<std::string> atLaunch;
        std::vector<std::string> atEnd;
        bool window;
    } cases[] = {
        {"user launch",
         {},
         "launch_reason=user",
         with({"setRegularActivationPolicy"}),
         with({"setRegularActivationPolicy", "applyPresentationSettings(true)", "presentMainWindow",
               "presentMainWindow"}),
         true},
        {"login item",
         {true},
         "launch_reason=login_item",
         with({"applyPresentationSettings(false)"}),
         with({"applyPresentationSettings(false)"}),
         false},
        {"login item seen only once launching finished",
         {false, true},
         "launch_reason=user",
         with({"applyPresentationSettings(false)"}),
         with({"applyPresentationSettings(false)"}),
         false},
    };
    bundle = startupBundle(startupDSN, startupToken);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loginItemAnswers = c.detectorAnswers;
        prepare();
        // Time passes before launch and none passes before the window shows, so appReady reports
        // 1234 ms for both the login launch (ready at launch end) and the user launch (ready at
        // first window).
        advance(1234ms);
        launch();

        EXPECT_EQ(captured(KorvelAnalyticsEventName::appStarted), std::vector<std::string>{c.launchReason});
        EXPECT_EQ(shell->calls, c.atLaunch);
        EXPECT_EQ(statesMade, 1);
        EXPECT_EQ(delegate->appState(), state);
        EXPECT_TRUE(delegate->showOnboarding());
        EXPECT_EQ(legacyAgentRemovals, 1);
        // A login launch is ready at the end of launching; a user launch once its window shows.
        EXPECT_EQ(delegate->didCaptureAppReady(), !c.window);

        // Draining shows the window the first time; the 499 ms and 1 ms steps pin the second
        // presentMainWindow to exactly 500 ms later.
        drain();
        EXPECT_EQ(shell->count("presentMainWindow"), c.window ? 1 : 0);
        advance(499ms);
        EXPECT_EQ(shell->count("presentMainWindow"), c.window ? 1 : 0);
        advance(1ms);
        EXPECT_EQ(shell->count("presentMainWindow"), c.window ? 2 : 0);
        // A long advance lets any remaining timer fire, so atEnd is the complete call list.
        advance(10s);

        EXPECT_EQ(shell->calls, c.atEnd);
        EXPECT_EQ(captured(KorvelAnalyticsEventName::mainWindowOpened),
                  c.window ? std::vector<std::string>{"source=application"} : std::vector<std::string>{});
        EXPECT_EQ(captured(KorvelAnalyticsEventName::appReady),
                  std::vector<std::string>{"duration_ms=1234 outcome=succeeded"});
        EXPECT_EQ(logged("span.finish app.startup succeeded"), 1);
        // The span is cleared once it finishes, and nothing here has asked the process to exit.
        EXPECT_FALSE(delegate->appStartupSpan());
        EXPECT_TRUE(exitStatuses.empty());
    }
}

// yield exits 0 with a duplicate event; lockUnavailable exits 1 without one. Both stop before
// state, shell calls, serving, legacy-agent removal, preference updates or the discovery span.
TEST_F(AppDelegateStartupTest, ADuplicateExitsZeroAndAnUnavailableLockExitsOneBeforeAnyState) {
    using Decision = SingleInstanceCoordinator::Decision;
    const struct {
        const char* name;
        Decision decision;
        int exitStatus;
        std::vector<std::string> blockedEvents;
    } cases[] = {
        {"another copy runs", Decision::yield, 0, {"reason=existing_instance"}},
        // Not a duplicate: the cause is already on standard error.
        {"the lock cannot be made", Decision::lockUnavailable, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decision = c.decision;
        prepare();
        launch();
        // Five seconds of virtual time show nothing was merely deferred either.
        advance(5s);

        EXPECT_EQ(exitStatuses, std::vector<int>{c.exitStatus});
        EXPECT_EQ(captured(KorvelAnalyticsEventName::duplicateLaunchBlocked), c.blockedEvents);
        EXPECT_EQ(statesMade, 0);
        EXPECT_FALSE(delegate->appState());
        EXPECT_TRUE(shell->calls.empty());
        EXPECT_FALSE(workspace->isServing());
        EXPECT_EQ(legacyAgentRemovals, 0);
        EXPECT_TRUE(observability->capturesOf(KorvelAnalyticsEventName::appReady).empty());
        EXPECT_TRUE(observability->capturesOf(KorvelAnalyticsEventName::mainWindowOpened).empty());
        EXPECT_TRUE(observability->preferenceUpdates.empty());
        EXPECT_EQ(logged("span.start device.discovery"), 0);
    }
}

TEST_F(AppDelegateStartupTest, OnlyASwitchChangeUpdatesTheConsentWithTheCurrentNoticeVersion) {
    prepare();
    launch();
    drain();
    auto& settings = *state->settings();
    using P = ObservabilityPreferences;
    // With nothing stored, the update made at launch carries both switches off and notice 0.
    EXPECT_EQ(observability->preferenceUpdates, (std::vector<P>{{false, false, 0}}));

    // A notice-version change alone triggers no update; the next switch change carries it, as
    // {true, false, 3} shows.
    settings.setObservabilityNoticeVersion(3);
    drain();
    EXPECT_EQ(observability->preferenceUpdates.size(), 1u);

    settings.setAnalyticsEnabled(true);
    drain();
    EXPECT_EQ(observability->preferenceUpdates.back(), (P{true, false, 3}));

    // Two changes before the update runs are one update with both.
    settings.setCrashDiagnosticsEnabled(true);
    settings.setAnalyticsEnabled(false);
    drain();
    EXPECT_EQ(observability->preferenceUpdates.size(), 3u);
    EXPECT_EQ(observability->preferenceUpdates.back(), (P{false, true, 3}));

    // Setting analytics to its current false value and changing an unrelated setting make no
    // update.
    settings.setAnalyticsEnabled(false);
    settings.setLowBatteryThreshold(10);
    drain();
    EXPECT_EQ(observability->preferenceUpdates.size(), 3u);

    settings.setCrashDiagnosticsEnabled(false);
    drain();
    EXPECT_EQ(observability->preferenceUpdates,
              (std::vector<P>{{false, false, 0}, {true, false, 3}, {false, true, 3}, {false, false, 3}}));
}

// Each presentation setting reapplies once per change, for both launch kinds, with
// applyPresentationSettings(true) even after a login-item launch. Repeating the same value
// alongside unrelated changes adds nothing, and changing it back adds one more pair, for 4 calls.
TEST_F(AppDelegateStartupTest, EachPresentationChangeReappliesThePresentationOnce) {
    const struct {
        const char* name;
        std::function<void(SettingsModel&)> change;
        std::function<void(SettingsModel&)> changeBack;
    } changes[] = {
        {"Dock icon", [](SettingsModel& s) { s.setShowDockIcon(false); },
         [](SettingsModel& s) { s.setShowDockIcon(true); }},
        {"menu-bar item", [](SettingsModel& s) { s.setShowMenuBarItem(false); },
         [](SettingsModel& s) { s.setShowMenuBarItem(true); }},
        {"display mode", [](SettingsModel& s) { s.setMenuBarDisplay(MenuBarDisplayMode::dpi); },
         [](SettingsModel& s) { s.setMenuBarDisplay(MenuBarDisplayMode::battery); }},
    };
    const std::vector<std::string> reapplied{"applyPresentationSettings(true)", "updateStatusItem"};
    for (const bool loginItem : {false, true}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, loginItem ? "login item" : "user launch"));
            loginItemAnswers = {loginItem};
            prepare();
            launch();
            advance(1s);
            // Cleared after a second so only calls caused by the change are counted.
            shell->calls.clear();
            auto& settings = *state->settings();

            c.change(settings);
            drain();
            EXPECT_EQ(shell->calls, reapplied);

            c.change(settings);
            settings.setLowBatteryThreshold(5);
            settings.setAnalyticsEnabled(true);
            drain();
            // Still exactly the two calls from the first change: a repeated value and unrelated
            // settings reapply nothing.
            EXPECT_EQ(shell->calls, reapplied);

            c.changeBack(settings);
            drain();
            EXPECT_EQ(shell->calls.size(), 4u);
        }
    }
}

// Onboarding is skipped only when completion is stored as boolean true and the notice version is
// at least 1; a numeric 1 for completion does not count.
TEST_F(AppDelegateStartupTest, OnboardingShowsUntilCompletedUnderANoticeVersion) {
    const std::string complete = "com.velkarin.korvel.onboardingComplete";
    const std::string notice = "ObservabilityNoticeVersion";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, UserDefaultsValue>> stored;
        bool presents;
    } cases[] = {
        {"nothing stored", {}, true},
        {"not completed", {{complete, false}, {notice, int64_t{1}}}, true},
        {"completed without a notice version", {{complete, true}}, true},
        {"completed under notice 0", {{complete, true}, {notice, int64_t{0}}}, true},
        {"completed under notice 1", {{complete, true}, {notice, int64_t{1}}}, false},
        {"completed under notice 2", {{complete, true}, {notice, int64_t{2}}}, false},
        {"a completion stored as a number", {{complete, int64_t{1}}, {notice, int64_t{1}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        for (const auto& [key, value] : c.stored) defaults.set(key, value);
        EXPECT_EQ(shouldPresentOnboarding(defaults), c.presents);
    }

    // Repeats the "completed under notice 1" case through the standard defaults and a real launch.
    standardDefaults->set(complete, true);
    standardDefaults->set(notice, int64_t{1});
    prepare();
    launch();
    EXPECT_FALSE(delegate->showOnboarding());
}

// After launch, capabilities applied while connected send a discovery event with no shell call,
// and an applied snapshot refreshes the status item. After delegate.reset() the same callbacks and
// a dashboard request reach nothing.
TEST_F(AppDelegateStartupTest, OrchestratorCallbacksAndASecondCopyReachTheDelegateWhileItLives) {
    loginItemAnswers = {true};
    prepare();
    launch();
    drain();
    shell->calls.clear();

    device().setIsConnected(true);
    orchestrator().fireCapabilitiesApplied();
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::deviceDiscoveryCompleted).size(), 1u);
    EXPECT_TRUE(shell->calls.empty());
    orchestrator().fireSnapshotApplied();
    EXPECT_EQ(shell->calls, std::vector<std::string>{"updateStatusItem"});

    ASSERT_TRUE(workspace->openDashboard());
    EXPECT_EQ(shell->count("presentMainWindow"), 1);
    EXPECT_EQ(captured(KorvelAnalyticsEventName::mainWindowOpened), std::vector<std::string>{"source=application"});

    const auto capturesBefore = observability->captures.size();
    delegate.reset();
    device().setIsConnected(false);
    orchestrator().fireSnapshotApplied();
    orchestrator().fireCapabilitiesApplied();
    workspace->openDashboard();
    drain();
    EXPECT_EQ(observability->captures.size(), capturesBefore);
    // The two calls are the updateStatusItem and presentMainWindow made before the reset.
    EXPECT_EQ(shell->calls.size(), 2u);
}

// Each show presents the window, but only the first sends mainWindowOpened, naming its own source.
// appReady stays at the single capture made at the end of the login launch.
TEST_F(AppDelegateStartupTest, TheFirstShowOfTheWindowNamesItsSourceOnce) {
    using S = MainWindowOpenSource;
    const struct {
        MainWindowOpenSource first;
        const char* expected;
    } cases[] = {
        {S::application, "source=application"},
        {S::statusItem, "source=status_item"},
        {S::menuBar, "source=menu_bar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        loginItemAnswers = {true};
        prepare();
        launch();
        drain();
        delegate->showMainWindow(c.first);
        delegate->showMainWindow(S::statusItem);
        delegate->showMainWindow(S::menuBar);

        EXPECT_EQ(captured(KorvelAnalyticsEventName::mainWindowOpened), std::vector<std::string>{c.expected});
        EXPECT_EQ(shell->count("presentMainWindow"), 3);
        EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::appReady).size(), 1u);
    }
}

// Only an exact "--login-item" element, anywhere in the list, counts; "=yes" suffixes or missing
// dashes do not, and an empty list is a user launch.
TEST_F(AppDelegateStartupTest, OnlyTheLoginItemArgumentMarksALoginLaunch) {
    const struct {
        std::vector<std::string> arguments;
        bool loginItem;
    } cases[] = {
        {{"korvel"}, false},
        {{"korvel", "--login-item"}, true},
        {{"korvel", "--verbose", "--login-item"}, true},
        {{"korvel", "--login-item=yes"}, false},
        {{"korvel", "login-item"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.arguments, " ")));
        EXPECT_EQ(AppDelegate::isLaunchedAsLoginItem(c.arguments), c.loginItem);
    }
}

} // namespace korvel::app_delegate_startup_test

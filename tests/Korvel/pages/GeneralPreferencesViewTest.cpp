/*
 * Tests the general preferences page: its launch-at-login block, its settings rows, its permission
 * rows and menu actions, and the analytics events and spans it records. The fixture builds the
 * application state and replaces each desktop service with a lambda that either appends a call
 * name to desktopCalls or returns a fixture field, so a test changes inputMonitoring,
 * ruleInstalled or applicationPath and then reads what the page shows or calls. Work the page
 * starts asynchronously only completes when drain runs, so tests drain before reading what it
 * sets. The last test swaps in the system launch-at-login service so a real autostart entry is
 * written in a temporary config folder.
 */
#include "Korvel/pages/GeneralPreferencesView.h"

#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "Korvel/state/SystemLaunchAtLoginService.h"
#include "tests/Korvel/state/AppStateTestSupport.h"
#include "tests/Korvel/state/LaunchAtLoginFakes.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::general_preferences_view_test {
namespace {

using Status = LaunchAtLoginStatus;
using InputMonitoring = HIDPermissions::InputMonitoringState;
using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;
using Event = KorvelAnalyticsEventName;
using namespace std::chrono_literals;

// A clock whose every reading is `step` later than the one before.
class SteppingClock final : public Clock {
public:
    // Each reading of now returns the stored instant and then advances it by step, so two readings
    // around one change differ by exactly step; next_ is mutable because now is const.
    explicit SteppingClock(Duration step) : step_(step) {}
    Instant now() const override {
        const auto reading = next_;
        next_ += step_;
        return reading;
    }
    // Scheduled callbacks are dropped and an empty token is returned; the test using this clock
    // only needs its readings.
    TimerToken schedule(Instant, std::function<void()>) override { return {}; }

private:
    Duration step_;
    // The first reading is one hour past a default Instant.
    mutable Instant next_ = Instant{} + 1h;
};

class GeneralPreferencesViewTest : public testing::AppStateFixture {
protected:
    // makeState runs before the services are filled in. Each lambda captures this and reads the
    // fields below at call time, so a test may change those fields after a page exists and the
    // page sees the new values.
    GeneralPreferencesViewTest() {
        makeState();
        services.inputMonitoringState = [this] { return inputMonitoring; };
        services.udevRuleInstalled = [this] { return ruleInstalled; };
        // Logs "request" and reports false; the settings actions are still expected to go on and
        // open the settings after it.
        services.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.push_back("open input monitoring"); };
        services.openURL = [this](const std::string& url) { desktopCalls.push_back("open " + url); };
        services.showInFileManager = [this] { desktopCalls.push_back("reveal"); };
        services.applicationPath = [this] { return applicationPath; };
        // Reports a successful copy after logging the copied text.
        services.copyToPasteboard = [this](const std::string& text) {
            desktopCalls.push_back("copy " + text);
            return true;
        };
        services.openLoginItemsSettings = [this] { desktopCalls.push_back("open login items"); };
    }

    // Without an argument the page gets the fixture's clock; the duration test passes a stepping
    // clock instead.
    std::shared_ptr<GeneralPreferencesView> makePage(Clock* pageClock = nullptr) {
        return GeneralPreferencesView::make(PageEnvironment{state, services, pageClock ? pageClock : &clock});
    }

    // The system's launch-at-login service as the fake whose raw status, status after a change and
    // failure the tests set.
    testing::FakeLaunchAtLoginService& loginItem() { return *system->launchAtLoginService; }
    SettingsModel& settings() { return *state->settings(); }

    // Defaults for every test: access granted, no udev rule, and a program path that the copy-path
    // test expects verbatim.
    InputMonitoring inputMonitoring = InputMonitoring::granted;
    bool ruleInstalled = false;
    std::string applicationPath = "/usr/bin/korvel";
    std::vector<std::string> desktopCalls;
    PageSystemServices services;
};

// The block is a pure function of status, error and pending change. The switch follows a pending
// change when there is one, otherwise the status, while the text always follows the status:
// turning on from disabled shows the switch on with "does not start". An error replaces the text
// and marks it as an error; approval pending offers the login items even with an error;
// unavailable disables the switch.
TEST_F(GeneralPreferencesViewTest, TheLaunchAtLoginBlockFollowsTheStatusAndAnErrorReplacesItsText) {
    const std::string error = "Couldn’t enable Launch at Login: permission denied";
    const struct {
        const char* name;
        Status status;
        std::optional<std::string> errorMessage;
        bool isOn;
        bool isEnabled;
        std::string text;
        bool showsOpenLoginItems;
        std::optional<bool> pendingChange = std::nullopt;
    } cases[] = {
        {"disabled", Status::disabled, std::nullopt, false, true, "Korvel does not start automatically.", false},
        {"enabled", Status::enabled, std::nullopt, true, true, "Korvel starts automatically after you log in.", false},
        {"requires approval", Status::requiresApproval, std::nullopt, true, true,
         "Allow Korvel in your desktop's autostart settings.", true},
        {"unavailable", Status::unavailable, std::nullopt, false, false,
         "Launch at Login is unavailable for this app installation.", false},
        {"error while disabled", Status::disabled, error, false, true, error, false},
        {"error while approval is pending", Status::requiresApproval, error, true, true, error, true},
        {"turning on, the entry on its way", Status::disabled, std::nullopt, true, true,
         "Korvel does not start automatically.", false, true},
        {"turning off, the removal on its way", Status::enabled, std::nullopt, false, true,
         "Korvel starts automatically after you log in.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto block = GeneralPreferencesView::launchAtLoginBlock(c.status, c.errorMessage, c.pendingChange);
        EXPECT_EQ(block.toggle.title, "Launch at login");
        EXPECT_EQ(block.toggle.isOn, c.isOn);
        EXPECT_EQ(block.toggle.isEnabled, c.isEnabled);
        EXPECT_EQ(block.statusText, c.text);
        EXPECT_EQ(block.statusIsError, c.errorMessage.has_value());
        EXPECT_EQ(block.showsOpenLoginItems, c.showsOpenLoginItems);
    }

    // The page reads the application's model: approval pending offers the login items.
    loginItem().rawStatus = 2;
    // The model only learns the fake's raw status on refreshStatus, so it runs before the page is
    // made.
    state->launchAtLogin()->refreshStatus();
    auto page = makePage();
    EXPECT_TRUE(page->content().settings.launchAtLogin.showsOpenLoginItems);
    page->openLoginItemsSettings();
    EXPECT_EQ(desktopCalls, std::vector<std::string>{"open login items"});
}

// Each change is expected to log a span start, the span finish with its outcome, and then exactly
// one capture, in that order. Turning on with approval pending still reports enabled and
// succeeded; in both failing cases the raw status after the change equals the one before, and that
// prior state is reported with outcome failed.
TEST_F(GeneralPreferencesViewTest, ChangingLaunchAtLoginRecordsItsSpanAndEvent) {
    const struct {
        const char* name;
        int64_t rawBefore;
        bool requested;
        int64_t rawAfter;
        std::optional<std::string> failure;
        const char* resultingState;
        const char* outcome;
    } cases[] = {
        {"turned on", 0, true, 1, std::nullopt, "enabled", "succeeded"},
        {"turned on, approval pending", 0, true, 2, std::nullopt, "enabled", "succeeded"},
        {"turned off", 1, false, 0, std::nullopt, "disabled", "succeeded"},
        {"turning on fails", 0, true, 0, "permission denied", "disabled", "failed"},
        {"turning off fails", 1, false, 1, "read-only folder", "enabled", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder's log is compared whole, so each case starts from a new state.
        startOver();
        loginItem().rawStatus = c.rawBefore;
        loginItem().rawStatusAfterChange = c.rawAfter;
        loginItem().failure = c.failure;
        state->launchAtLogin()->refreshStatus();
        auto page = makePage();

        page->setLaunchAtLogin(c.requested);

        EXPECT_EQ(observability->log,
                  (std::vector<std::string>{"span.start system.launch_at_login",
                                            std::string("span.finish system.launch_at_login ") + c.outcome,
                                            "capture launch_at_login_changed"}));
        const KorvelAnalyticsProperties expected{
            {Property::requestedState, Value::category(c.requested ? "enabled" : "disabled")},
            {Property::resultingState, Value::category(c.resultingState)},
            {Property::outcome, Value::category(c.outcome)},
            {Property::durationMilliseconds, Value::milliseconds(0)},
        };
        EXPECT_EQ(observability->capturesOf(Event::launchAtLoginChanged),
                  std::vector<KorvelAnalyticsProperties>{expected});
        EXPECT_EQ(observability->unsanitizedCaptures, 0);

        const auto block = page->content().settings.launchAtLogin;
        // The switch shows the status the change left behind, not the state asked for.
        EXPECT_EQ(block.toggle.isOn, std::string(c.resultingState) == "enabled") << "the switch follows the status";
        EXPECT_EQ(block.statusIsError, c.failure.has_value());
        if (c.failure) {
            const std::string verb = c.requested ? "enable" : "disable";
            // The error text is "Couldn’t ", the verb for the requested direction, " Launch at
            // Login: " and then the service's failure text.
            EXPECT_EQ(block.statusText, "Couldn’t " + verb + " Launch at Login: " + *c.failure);
        }
    }
}

// Readings 1999 µs apart make a change spanning one step last 1.999 ms, and 1 ms is expected, so
// the fraction is dropped rather than rounded up to 2.
TEST_F(GeneralPreferencesViewTest, TheDurationIsTheChangesWholeMillisecondsTruncated) {
    SteppingClock slow(1999us);
    auto page = makePage(&slow);
    page->setLaunchAtLogin(true);
    const auto captured = observability->capturesOf(Event::launchAtLoginChanged);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].at(Property::durationMilliseconds), Value::milliseconds(1));
}

TEST_F(GeneralPreferencesViewTest, WithNothingStoredThePageShowsTheDefaults) {
    const auto content = makePage()->content();
    const auto& card = content.settings;
    const auto& choices = card.refresh.choices;
    // The selected choice is found by its seconds, so the stored default must match one of the
    // offered choices or the assert stops the test.
    const auto selected = std::find_if(choices.begin(), choices.end(), [&](const auto& choice) {
        return choice.seconds == card.refresh.selectedSeconds;
    });
    ASSERT_NE(selected, choices.end());
    EXPECT_EQ(selected->label, "5 seconds");
    EXPECT_EQ(card.lowBattery.valueText, "20%");
    EXPECT_FALSE(card.notifications.toggle.isOn);
    EXPECT_FALSE(card.notifications.showsDeniedHint);
    EXPECT_TRUE(card.dockIcon.isOn);
    EXPECT_TRUE(card.menuBarItem.isOn);
    EXPECT_EQ(card.menuBarDisplay.selected, MenuBarDisplayMode::battery);
    EXPECT_EQ(card.menuBarDisplay.choices.front().label, "Battery %");
    EXPECT_EQ(card.menuBarDisplay.choices.back().label, "Icon only");
    EXPECT_FALSE(content.privacy.analytics.isOn);
    EXPECT_FALSE(content.privacy.crashDiagnostics.isOn);
}

// A step adds or subtracts 5 and then clamps to 5 through 50: 48 up gives 53, clamped to 50; 7
// down gives 2, clamped to 5. A stored 2, below the range, steps up to 7, so a step does not first
// snap the value into the range.
TEST_F(GeneralPreferencesViewTest, TheLowBatteryStepperStaysBetweenFiveAndFiftyInStepsOfFive) {
    enum class Step { down, up };
    const struct {
        const char* name;
        int64_t stored;
        Step step;
        int64_t expected;
    } cases[] = {
        {"up from the default", 20, Step::up, 25},   {"down from the default", 20, Step::down, 15},
        {"down at the lowest", 5, Step::down, 5},    {"up at the highest", 50, Step::up, 50},
        {"up near the highest", 48, Step::up, 50},   {"down near the lowest", 7, Step::down, 5},
        {"up from below the range", 2, Step::up, 7},
    };
    // One page serves every case because it reads the stored threshold on each call.
    auto page = makePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setLowBatteryThreshold(c.stored);
        if (c.step == Step::up) {
            page->incrementLowBatteryThreshold();
        } else {
            page->decrementLowBatteryThreshold();
        }
        EXPECT_EQ(settings().lowBatteryThreshold(), c.expected);
    }

    const struct {
        int64_t threshold;
        bool canDecrement;
        bool canIncrement;
    } ends[] = {{5, false, true}, {10, true, true}, {45, true, true}, {50, true, false}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.threshold);
        settings().setLowBatteryThreshold(end.threshold);
        const auto row = page->content().settings.lowBattery;
        EXPECT_EQ(row.valueText, std::to_string(end.threshold) + "%");
        EXPECT_EQ(row.canDecrement, end.canDecrement);
        EXPECT_EQ(row.canIncrement, end.canIncrement);
    }
}

// A switch is disabled when turning it off would leave neither visible; with both stored off,
// neither is locked. Both share one help text, and the display choice is dimmed to 0.4 opacity and
// disabled while there is no menu bar item.
TEST_F(GeneralPreferencesViewTest, OneOfTheDockIconAndTheMenuBarItemAlwaysStays) {
    const struct {
        const char* name;
        bool dock;
        bool menuBar;
        bool dockEnabled;
        bool menuBarEnabled;
    } cases[] = {
        {"both shown", true, true, true, true},
        {"only the Dock icon", true, false, false, true},
        {"only the menu bar item", false, true, true, false},
        {"neither (stored so)", false, false, true, true},
    };
    auto page = makePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setShowDockIcon(c.dock);
        settings().setShowMenuBarItem(c.menuBar);
        const auto card = page->content().settings;
        EXPECT_EQ(card.dockIcon.isEnabled, c.dockEnabled);
        EXPECT_EQ(card.menuBarItem.isEnabled, c.menuBarEnabled);
        EXPECT_EQ(card.dockIcon.help, "Keep either the taskbar entry or tray icon visible.");
        EXPECT_EQ(card.menuBarItem.help, card.dockIcon.help);
        // "Tray icon shows" only matters while there is a menu bar item.
        EXPECT_EQ(card.menuBarDisplay.isEnabled, c.menuBar);
        EXPECT_EQ(card.menuBarDisplay.opacity, c.menuBar ? 1.0 : 0.4);
    }

    // The setters keep the same rule as the enabled flags: the last visible one refuses to turn
    // off. With the dock icon back the menu bar item may go, after which the dock icon is the one
    // that stays on.
    settings().setShowDockIcon(false);
    settings().setShowMenuBarItem(true);
    page->setShowMenuBarItem(false);
    EXPECT_TRUE(settings().showMenuBarItem()) << "the last presence is locked on";
    page->setShowDockIcon(true);
    page->setShowMenuBarItem(false);
    EXPECT_FALSE(settings().showMenuBarItem()) << "with the Dock icon back, the item may go";
    page->setShowDockIcon(false);
    EXPECT_TRUE(settings().showDockIcon());
}

// Turning on writes the setting even when the request ends denied, and the denied hint appears.
// Turning off asks nothing, so the authorization stays denied though the authority would now
// allow; the next turning on asks again and the hint goes.
TEST_F(GeneralPreferencesViewTest, TurningNotificationsOnAsksEachTimeAndADenialShowsTheHint) {
    auto& authority = *system->notificationAuthority;
    auto page = makePage();
    authority.afterRequest = NotificationAuthorization::denied;

    page->setLowBatteryNotificationsEnabled(true);
    // The permission request completes asynchronously, so its result is only visible after the
    // drain.
    drain();
    EXPECT_TRUE(settings().lowBatteryNotificationsEnabled());
    auto block = page->content().settings.notifications;
    EXPECT_TRUE(block.showsDeniedHint);
    EXPECT_EQ(block.hintText, "Notifications for Korvel are turned off in the desktop's settings.");
    EXPECT_EQ(block.hintButtonTitle, "Open Notifications");
    EXPECT_EQ(block.hintButtonAccessibilityHint, "Opens the desktop's notification settings");
    page->openNotificationSettings();
    ASSERT_EQ(system->openedURLs.size(), 1u);
    // The notification settings are opened through the system's URL list, not through the page's
    // openURL service, so desktopCalls stays empty here.
    EXPECT_EQ(system->openedURLs[0], NotificationPermissionModel::systemSettingsURL(""));

    // Allowed in the settings meanwhile; turning off asks nothing.
    authority.afterRequest = NotificationAuthorization::authorized;
    page->setLowBatteryNotificationsEnabled(false);
    drain();
    EXPECT_FALSE(page->content().settings.notifications.showsDeniedHint);
    EXPECT_EQ(state->notificationPermission()->authorization(), NotificationAuthorization::denied);

    page->setLowBatteryNotificationsEnabled(true);
    drain();
    EXPECT_EQ(state->notificationPermission()->authorization(), NotificationAuthorization::authorized)
        << "asked again on the second switch-on";
    EXPECT_FALSE(page->content().settings.notifications.showsDeniedHint);

    // Only a denial shows the hint.
    for (const auto authorization : {NotificationAuthorization::notDetermined, NotificationAuthorization::authorized,
                                     NotificationAuthorization::unavailable}) {
        SCOPED_TRACE(caseName(authorization));
        authority.current = authorization;
        auto refresh = spawn(state->notificationPermission()->refresh());
        drain();
        EXPECT_FALSE(page->content().settings.notifications.showsDeniedHint);
    }
}

// Each access state has a status word and an analytics value. An event is captured only when the
// word differs from the last one the page computed: the page starts denied, so the first refresh
// records nothing, and two activations after granting record one event between them.
TEST_F(GeneralPreferencesViewTest, InputMonitoringTextsAndTheirEventOnlyOnAChange) {
    const struct {
        InputMonitoring state;
        const char* text;
        const char* value;
    } texts[] = {
        {InputMonitoring::granted, "granted", "granted"},
        {InputMonitoring::denied, "not enabled", "not_enabled"},
        {InputMonitoring::unknown, "unknown", "unknown"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(GeneralPreferencesView::inputMonitoringText(t.state), t.text);
        EXPECT_EQ(GeneralPreferencesView::permissionStateValue(t.text), t.value);
    }

    inputMonitoring = InputMonitoring::denied;
    auto page = makePage();
    int redraws = 0;
    // Held until the end of the test so the redraw count can be checked after the activations.
    const auto observation = page->observeChanges([&] { ++redraws; });
    EXPECT_EQ(page->content().permissions.inputMonitoring.status, "not enabled");
    page->refreshInputMonitoringStatus();
    EXPECT_TRUE(observability->captures.empty()) << "nothing changed since the text was first computed";

    // Granted in the settings; the user comes back twice.
    inputMonitoring = InputMonitoring::granted;
    // Two activations with one change give one capture, so the second sees no difference.
    page->applicationBecameActive();
    page->applicationBecameActive();
    drain();
    EXPECT_EQ(page->content().permissions.inputMonitoring.status, "granted");
    EXPECT_EQ(observability->capturesOf(Event::inputMonitoringPermissionChanged),
              (std::vector<KorvelAnalyticsProperties>{{{Property::permissionState, Value::category("granted")}}}));
    EXPECT_GE(redraws, 1);

    inputMonitoring = InputMonitoring::unknown;
    // Unknown after granted is a change too, and this call records it directly without a drain.
    page->refreshInputMonitoringStatus();
    EXPECT_EQ(observability->capturesOf(Event::inputMonitoringPermissionChanged).back(),
              (KorvelAnalyticsProperties{{Property::permissionState, Value::category("unknown")}}));
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

// Unknown access is no Logitech node to check: with Korvel's rule installed the row says to plug
// the device in; the status word (and its analytics value) stays "unknown".
TEST_F(GeneralPreferencesViewTest, UnknownAccessWithTheRuleInstalledSaysToPlugInTheDevice) {
    const std::string required = "Required for device controls.";
    const struct {
        const char* name;
        InputMonitoring access;
        bool rule;
        std::string requirement;
    } cases[] = {
        {"unknown, rule installed", InputMonitoring::unknown, true, InputMonitoringSettings::waitingForDevice},
        {"unknown, no rule", InputMonitoring::unknown, false, required},
        {"denied, rule installed", InputMonitoring::denied, true, required},
        {"granted", InputMonitoring::granted, true, required},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputMonitoring = c.access;
        ruleInstalled = c.rule;
        const auto row = makePage()->content().permissions.inputMonitoring;
        EXPECT_EQ(row.requirement, c.requirement);
        EXPECT_EQ(row.status, GeneralPreferencesView::inputMonitoringText(c.access));
    }

    // Installed while the page shows: the refresh on coming back sees it.
    inputMonitoring = InputMonitoring::unknown;
    ruleInstalled = false;
    auto page = makePage();
    int redraws = 0;
    const auto observation = page->observeChanges([&] { ++redraws; });
    EXPECT_EQ(page->content().permissions.inputMonitoring.requirement, required);
    ruleInstalled = true;
    // A refresh sees the rule installed after the page was made, and the one change of requirement
    // causes exactly one redraw.
    page->refreshInputMonitoringStatus();
    EXPECT_EQ(page->content().permissions.inputMonitoring.requirement, InputMonitoringSettings::waitingForDevice);
    EXPECT_EQ(redraws, 1);
}

// Both actions record an opened event with their own source, then ask for access and open the
// settings in that order, even though the request returns false.
TEST_F(GeneralPreferencesViewTest, BothInputMonitoringSettingsActionsReportTheirSourceThenAskAndOpen) {
    const struct {
        const char* name;
        GeneralPreferencesView::Action action;
        const char* source;
    } cases[] = {
        {"the row's Open Settings", GeneralPreferencesView::Action::openInputMonitoringSettings, "general_settings"},
        {"the menu's Show udev Rule", GeneralPreferencesView::Action::openSystemSettings, "general_settings_menu"},
    };
    auto page = makePage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both actions run on one page, so the capture list and the desktop log are cleared for
        // each case.
        observability->captures.clear();
        desktopCalls.clear();
        page->perform(c.action);
        EXPECT_EQ(observability->capturesOf(Event::inputMonitoringSettingsOpened),
                  (std::vector<KorvelAnalyticsProperties>{{{Property::source, Value::category(c.source)}}}));
        EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open input monitoring"}));
    }
}

// With input access untrusted its row reads "not enabled". Only the device access row has a menu;
// the two rows share the button hint but differ in label and title, and the menu's last item shows
// the udev rule by performing openSystemSettings.
TEST_F(GeneralPreferencesViewTest, ThePermissionRowsDifferOnlyWhereTheyShould) {
    system->trust->trusted = false;
    state->refreshAccessibilityTrust();
    const auto card = makePage()->content().permissions;
    const auto& inputMonitoringRow = card.inputMonitoring;
    const auto& accessibilityRow = card.accessibility;
    EXPECT_EQ(accessibilityRow.status, "not enabled");
    EXPECT_TRUE(inputMonitoringRow.hasMoreActions);
    EXPECT_FALSE(accessibilityRow.hasMoreActions);
    EXPECT_EQ(inputMonitoringRow.buttonAccessibilityHint, "Shows the udev rule that grants it");
    EXPECT_EQ(accessibilityRow.buttonAccessibilityHint, inputMonitoringRow.buttonAccessibilityHint);
    EXPECT_EQ(inputMonitoringRow.buttonAccessibilityLabel, "Open Device Access Settings");
    EXPECT_EQ(accessibilityRow.buttonAccessibilityLabel, "Open Input Access Settings");
    EXPECT_EQ(inputMonitoringRow.title, "Device access");
    EXPECT_EQ(accessibilityRow.title, "Input access");
    EXPECT_EQ(card.moreActions.items.back(),
              (std::pair<GeneralPreferencesView::Action, std::string>{
                  GeneralPreferencesView::Action::openSystemSettings, "Show udev Rule"}));
}

// Input access settings are opened through the trust provider, counted by settingsOpened, with
// source general_settings.
TEST_F(GeneralPreferencesViewTest, AccessibilitySettingsAreOpenedThroughTheApplicationWithTheSource) {
    auto page = makePage();
    page->perform(GeneralPreferencesView::Action::openAccessibilitySettings);
    EXPECT_EQ(observability->capturesOf(Event::accessibilitySettingsOpened),
              (std::vector<KorvelAnalyticsProperties>{{{Property::source, Value::category("general_settings")}}}));
    EXPECT_EQ(system->trust->settingsOpened, 1);
}

// Showing and copying run in order, each a single desktop call, and neither records analytics. An
// empty program path makes copyPath skip the clipboard call entirely.
TEST_F(GeneralPreferencesViewTest, TheMenuShowsTheProgramAndCopiesItsPath) {
    auto page = makePage();
    page->perform(GeneralPreferencesView::Action::showApp);
    page->perform(GeneralPreferencesView::Action::copyPath);
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"reveal", "copy /usr/bin/korvel"}));
    EXPECT_TRUE(observability->captures.empty());

    // An unknown path leaves the clipboard as it was.
    desktopCalls.clear();
    applicationPath.clear();
    page->perform(GeneralPreferencesView::Action::copyPath);
    EXPECT_TRUE(desktopCalls.empty());
}

// Consents are written straight to the settings, the last write winning; the privacy link opens
// through the openURL service.
TEST_F(GeneralPreferencesViewTest, TheConsentsAreWrittenAndTheLinkOpensThePrivacyPage) {
    auto page = makePage();
    page->setAnalyticsEnabled(true);
    page->setCrashDiagnosticsEnabled(true);
    page->setCrashDiagnosticsEnabled(false);
    EXPECT_TRUE(settings().analyticsEnabled());
    EXPECT_FALSE(settings().crashDiagnosticsEnabled());
    const auto privacy = page->content().privacy;
    EXPECT_TRUE(privacy.analytics.isOn);
    EXPECT_FALSE(privacy.crashDiagnostics.isOn);

    page->openPrivacyDiagnostics();
    ASSERT_EQ(desktopCalls.size(), 1u);
    EXPECT_EQ(desktopCalls[0], "open " + SupportDiagnostics::privacyDiagnosticsURL());
    EXPECT_TRUE(desktopCalls[0].ends_with("/faq#privacy-diagnostics")) << desktopCalls[0];
}

// A page that disappears before its appearance work is drained refreshes nothing. A later
// appearance, once drained, refreshes device access, input trust, the login item and notification
// authorization, and records one change event for each of the two permissions.
TEST_F(GeneralPreferencesViewTest, AppearingRefreshesEveryStateChangedElsewhereUnlessTheUserLeftFirst) {
    auto page = makePage();
    // The current text is taken before anything changes.
    inputMonitoring = InputMonitoring::denied;
    // Reading the text here fixes denied as the last known word, so the later granted counts as a
    // change.
    ASSERT_EQ(page->inputMonitoringStatusText(), "not enabled");

    // Changed in the system settings while the page was away.
    inputMonitoring = InputMonitoring::granted;
    system->trust->trusted = false;
    loginItem().rawStatus = 1;
    system->notificationAuthority->current = NotificationAuthorization::denied;

    page->appeared();
    page->disappeared();
    drain();
    EXPECT_EQ(page->inputMonitoringStatusText(), "not enabled") << "a page left at once refreshes nothing";

    page->appeared();
    drain();
    // The appearance task has run to its end after the drain.
    EXPECT_TRUE(page->appearanceTask()->isFinished());
    EXPECT_EQ(page->inputMonitoringStatusText(), "granted");
    EXPECT_FALSE(state->isAccessibilityTrusted());
    EXPECT_EQ(state->launchAtLogin()->status(), Status::enabled);
    EXPECT_EQ(state->notificationPermission()->authorization(), NotificationAuthorization::denied);
    EXPECT_EQ(observability->capturesOf(Event::inputMonitoringPermissionChanged).size(), 1u);
    EXPECT_EQ(observability->capturesOf(Event::accessibilityPermissionChanged).size(), 1u);
}

// The login item status is updated during applicationBecameActive itself, while the notification
// authorization only after the drain.
TEST_F(GeneralPreferencesViewTest, ComingBackToTheApplicationRefreshesTheLoginItemAndNotifications) {
    auto page = makePage();
    loginItem().rawStatus = 1;
    system->notificationAuthority->current = NotificationAuthorization::authorized;
    page->applicationBecameActive();
    EXPECT_EQ(state->launchAtLogin()->status(), Status::enabled) << "at once";
    drain();
    EXPECT_EQ(state->notificationPermission()->authorization(), NotificationAuthorization::authorized);
}

// Points XDG_CONFIG_HOME at a folder and puts the old value back.
class ScopedConfigHome {
public:
    // Keeps the current XDG_CONFIG_HOME if one is set; the destructor restores it, or unsets the
    // variable when there was none.
    explicit ScopedConfigHome(const std::filesystem::path& folder) {
        if (const char* current = std::getenv("XDG_CONFIG_HOME")) saved_ = current;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Copying is deleted so the variable is restored by one object only.
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

private:
    std::optional<std::string> saved_;
};

// The fakes, but the login item is the real autostart entry of the configured folder, written on
// the test's loop.
class AutostartSystemServices final : public AppStateSystemServices {
public:
    // Only the launch-at-login model is built from a real service; every other factory forwards to
    // the fixture's fakes.
    AutostartSystemServices(std::shared_ptr<testing::FakeAppStateSystemServices> fakes, std::filesystem::path program,
                            asio::any_io_executor executor)
        : fakes_(std::move(fakes)),
          program_(std::move(program)),
          executor_(std::move(executor)) {}

    std::shared_ptr<LaunchAtLoginModel> makeLaunchAtLoginModel() override {
        // The autostart folder is read from the environment, which ScopedConfigHome points at the
        // temporary folder, with an empty path when none is found. The same executor is passed
        // twice, so the service's work runs on the test's loop and finishes under drain.
        auto service = std::make_shared<SystemLaunchAtLoginService>(
            SystemLaunchAtLoginService::autostartFolderFromEnvironment().value_or(""), program_,
            [](const std::string&) {}, executor_, executor_);
        return std::make_shared<LaunchAtLoginModel>(service,
                                                    std::make_shared<testing::RecordingLaunchAtLoginDiagnostics>());
    }
    std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() override {
        return fakes_->makeNotificationPermissionModel();
    }
    std::shared_ptr<SettingsModel> makeStandardSettings() override { return fakes_->makeStandardSettings(); }
    std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() override { return fakes_->makeDeviceRuntime(); }
    std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() override {
        return fakes_->makeAccelerationService();
    }
    std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() override {
        return fakes_->makeForegroundAppObserver();
    }
    std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() override {
        return fakes_->makeSystemPowerObserver();
    }
    std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() override {
        return fakes_->makeButtonActionDispatcher();
    }
    std::shared_ptr<PointerMotionObserving> makePointerMotionObserver() override {
        return fakes_->makePointerMotionObserver();
    }
    std::shared_ptr<AccessibilityTrustProviding> makeAccessibilityTrust() override {
        return fakes_->makeAccessibilityTrust();
    }
    std::shared_ptr<DeviceRuntimeOrchestrating> makeOrchestrator(OrchestratorParts parts) override {
        return fakes_->makeOrchestrator(std::move(parts));
    }

private:
    std::shared_ptr<testing::FakeAppStateSystemServices> fakes_;
    std::filesystem::path program_;
    asio::any_io_executor executor_;
};

// Enabling writes an entry whose Exec line quotes the program and adds --login-item; disabling
// removes the file. A file in place of the autostart folder makes enabling fail: the switch stays
// off, the text starts with the enable error, and the event's outcome is failed.
TEST_F(GeneralPreferencesViewTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    testing::TemporaryFolder config;
    const ScopedConfigHome environment(config.path());
    const auto entry = config.path() / "autostart" / SystemLaunchAtLoginService::entryFileName;
    // An entry reads enabled only while the program it starts is there.
    const auto program = config.path() / "bin" / "korvel";
    std::filesystem::create_directories(program.parent_path());
    // Writes a small shell script so the program path exists and an entry pointing at it can read
    // as enabled.
    std::ofstream(program) << "#!/bin/sh\n";
    endWaitingCalls();
    AppState::Injections injections;
    injections.observability = observability;
    // The state is rebuilt with the autostart services so the page uses the system launch-at-login
    // service, with the fixture's executor, clock, uuids, defaults and profiles key.
    state = AppState::make(
        {executor(), std::make_shared<AutostartSystemServices>(system, program, executor()), &clock, uuids},
        std::move(injections), defaults, profilesKey, false);
    auto page = makePage();
    EXPECT_EQ(page->content().settings.launchAtLogin.statusText, "Korvel does not start automatically.");

    page->setLaunchAtLogin(true);
    drain();
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::ifstream written(entry);
    const std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The path is checked inside quotes with the flag after it; the content is printed if it
    // fails.
    EXPECT_NE(content.find("Exec=\"" + program.string() + "\" --login-item"), std::string::npos) << content;
    auto block = page->content().settings.launchAtLogin;
    EXPECT_TRUE(block.toggle.isOn);
    EXPECT_EQ(block.statusText, "Korvel starts automatically after you log in.");

    page->setLaunchAtLogin(false);
    drain();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(page->content().settings.launchAtLogin.toggle.isOn);

    // A file where the autostart folder belongs: the entry cannot be written.
    std::filesystem::remove_all(config.path() / "autostart");
    // A plain file where the folder should be keeps the entry from being created under it.
    std::ofstream(config.path() / "autostart") << "not a folder";
    page->setLaunchAtLogin(true);
    drain();
    block = page->content().settings.launchAtLogin;
    EXPECT_FALSE(block.toggle.isOn);
    EXPECT_TRUE(block.statusIsError);
    EXPECT_TRUE(block.statusText.starts_with("Couldn’t enable Launch at Login: ")) << block.statusText;
    EXPECT_EQ(observability->capturesOf(Event::launchAtLoginChanged).back().at(Property::outcome),
              Value::category("failed"));
}

} // namespace
} // namespace korvel::general_preferences_view_test

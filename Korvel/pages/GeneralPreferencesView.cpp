/*
 * Builds the General preferences page's content and carries out its actions. `content()` assembles
 * the permissions, privacy and settings cards from the settings, login-item and
 * notification-permission models and the accessibility flag each time it is called.
 * `observeChanges` merges change notifications from those models and from the page's own notifier
 * into one observer callback. Setters write straight through to `SettingsModel` or call the
 * models, checking the presence and threshold rules first. `appeared`/`disappeared` own one
 * cancellable appearance task, and the only cached state is the Input Monitoring text with its
 * waits-for-device flag, which `refreshInputMonitoringStatus` updates and reports to analytics.
 */
#include "Korvel/pages/GeneralPreferencesView.h"

#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/AppState.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/Cancellation.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

namespace korvel {
namespace {

// Shown as help on both presence switches.
constexpr const char* generalPresenceHelp = "Keep either the taskbar entry or tray icon visible.";
// Shared by the buttons of both permission rows.
constexpr const char* generalPermissionButtonHint = "Shows the udev rule that grants it";

using GeneralAnalyticsValue = KorvelAnalyticsValue;

// The notification tasks hold only the permission model: they run to their end whatever the page does.
asio::awaitable<void> refreshGeneralNotificationPermission(std::shared_ptr<NotificationPermissionModel> permission) {
    // The by-value parameter lives in the coroutine frame, so the model stays alive until the
    // refresh completes.
    co_await permission->refresh();
}

asio::awaitable<void> requestGeneralNotificationPermission(std::shared_ptr<NotificationPermissionModel> permission) {
    co_await permission->requestAuthorization();
}

} // namespace

// The constructor is private, so `std::make_shared` cannot reach it. The page must be owned by a
// `shared_ptr` because `appeared()` relies on `weak_from_this()`.
std::shared_ptr<GeneralPreferencesView> GeneralPreferencesView::make(PageEnvironment environment) {
    return std::shared_ptr<GeneralPreferencesView>(new GeneralPreferencesView(std::move(environment)));
}

GeneralPreferencesView::GeneralPreferencesView(PageEnvironment environment) : environment_(std::move(environment)) {}

// Cancels a still-running appearance task so it stops before its notification refresh once the
// page is gone.
GeneralPreferencesView::~GeneralPreferencesView() { disappeared(); }

// Each subscription holds its own copy of `observer`. Bundling the five into one struct returned
// as `shared_ptr<void>` means dropping the handle ends all of them together.
GeneralPreferencesView::Observation GeneralPreferencesView::observeChanges(std::function<void()> observer) {
    struct Subscriptions {
        ChangeNotifier<Field>::Subscription page;
        ChangeNotifier<SettingsModel::Field>::Subscription settings;
        ChangeNotifier<LaunchAtLoginModel::Field>::Subscription launchAtLogin;
        ChangeNotifier<NotificationPermissionModel::Field>::Subscription notifications;
        ChangeNotifier<AppState::Field>::Subscription state;
    };
    auto subscriptions = std::make_shared<Subscriptions>();
    auto& state = *environment_.appState;
    // The field is ignored: any change to the page's own fields triggers the observer.
    subscriptions->page = changes_.observe([observer](Field) { observer(); });
    subscriptions->settings = state.settings()->observe([observer](SettingsModel::Field) { observer(); });
    subscriptions->launchAtLogin =
        state.launchAtLogin()->observe([observer](LaunchAtLoginModel::Field) { observer(); });
    subscriptions->notifications =
        state.notificationPermission()->observe([observer](NotificationPermissionModel::Field) { observer(); });
    // Of the application state itself, only accessibility trust is filtered through; the
    // permissions card reads it directly, while the other models are observed on their own.
    subscriptions->state = state.observe([observer](AppState::Field field) {
        if (field == AppState::Field::isAccessibilityTrusted) observer();
    });
    return subscriptions;
}

GeneralPreferencesView::Content GeneralPreferencesView::content() {
    // Built in `Content`'s member order. `permissionsCard()` is non-const because it may compute
    // and cache the Input Monitoring text.
    return {permissionsCard(), privacyCard(), settingsCard()};
}

// Lifecycle.

void GeneralPreferencesView::refreshSystemStates() {
    // All three refreshes run synchronously; the Input Monitoring refresh may also capture an
    // analytics event.
    refreshInputMonitoringStatus();
    environment_.appState->refreshAccessibilityTrust();
    environment_.appState->launchAtLogin()->refreshStatus();
}

void GeneralPreferencesView::appeared() {
    // Cancels any earlier task first, so at most one appearance task is held at a time.
    disappeared();
    // The task starts on a later turn of the main executor, which is why `runAppearance` checks
    // for cancellation before doing anything. The page is passed weakly and the permission model
    // strongly.
    appearanceTask_ = spawnTaskLater(environment_.appState->mainExecutor(),
                                     runAppearance(weak_from_this(), environment_.appState->notificationPermission()));
}

// The system states at once, then the notification state. The page is held weakly and only for
// the first steps; it cancels the task when it leaves the screen.
asio::awaitable<void> GeneralPreferencesView::runAppearance(std::weak_ptr<GeneralPreferencesView> weakPage,
                                                            std::shared_ptr<NotificationPermissionModel> permission) {
    // Left before the task had its first turn.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    {
        // The lock is confined to this block, so the page is not kept alive across the `co_await`
        // below. If the page is already destroyed, the task ends here.
        const auto page = weakPage.lock();
        if (!page) co_return;
        page->refreshSystemStates();
    }
    // Only the permission model is held across this suspension.
    co_await permission->refresh();
}

void GeneralPreferencesView::disappeared() {
    // With no task held, both steps do nothing.
    if (appearanceTask_) appearanceTask_->cancel();
    appearanceTask_.reset();
}

void GeneralPreferencesView::applicationBecameActive() {
    // The notification refresh goes into a fresh task that is not stored in `appearanceTask_`, so
    // `disappeared()` does not cancel it.
    refreshSystemStates();
    // Not kept: it runs to its end.
    spawnTaskLater(environment_.appState->mainExecutor(),
                   refreshGeneralNotificationPermission(environment_.appState->notificationPermission()));
}

// Settings card.

const std::vector<GeneralPreferencesView::RefreshChoice>& GeneralPreferencesView::refreshChoices() {
    // Built once on first use. The values are ascending seconds, with 0 standing for "Off".
    static const std::vector<RefreshChoice> choices = {
        {0, "Off"}, {5, "5 seconds"}, {60, "1 minute"}, {300, "5 minutes"}, {900, "15 minutes"},
    };
    return choices;
}

std::string GeneralPreferencesView::menuBarDisplayLabel(MenuBarDisplayMode mode) {
    switch (mode) {
    case MenuBarDisplayMode::battery: return "Battery %";
    case MenuBarDisplayMode::deviceName: return "Device name";
    case MenuBarDisplayMode::dpi: return "DPI";
    case MenuBarDisplayMode::polling: return "Polling rate";
    case MenuBarDisplayMode::iconOnly: return "Icon only";
    }
    // Reached only for a value outside the enumerators, which yields an empty label.
    return "";
}

std::string GeneralPreferencesView::launchAtLoginStatusText(LaunchAtLoginStatus status) {
    switch (status) {
    case LaunchAtLoginStatus::disabled: return "Korvel does not start automatically.";
    case LaunchAtLoginStatus::enabled: return "Korvel starts automatically after you log in.";
    case LaunchAtLoginStatus::requiresApproval: return "Allow Korvel in your desktop's autostart settings.";
    case LaunchAtLoginStatus::unavailable: return "Launch at Login is unavailable for this app installation.";
    }
    return "";
}

bool GeneralPreferencesView::launchAtLoginSwitchIsOn(LaunchAtLoginStatus status) {
    // `requiresApproval` counts as on: the switch keeps showing the user's request while the
    // system awaits approval.
    return status == LaunchAtLoginStatus::enabled || status == LaunchAtLoginStatus::requiresApproval;
}

GeneralPreferencesView::LaunchAtLoginBlock
GeneralPreferencesView::launchAtLoginBlock(LaunchAtLoginStatus status, const std::optional<std::string>& errorMessage,
                                           std::optional<bool> pendingChange) {
    LaunchAtLoginBlock block;
    // A pending change overrides the status: with status `disabled` and `pendingChange` true, the
    // switch shows on. The switch is enabled unless the status is `unavailable`, and it has no
    // help text.
    block.toggle = {"Launch at login", pendingChange.value_or(launchAtLoginSwitchIsOn(status)),
                    status != LaunchAtLoginStatus::unavailable, std::nullopt};
    // An error message replaces the status text and marks it red. For example, error "X" gives
    // `statusText` "X" and `statusIsError` true.
    block.statusText = errorMessage ? *errorMessage : launchAtLoginStatusText(status);
    block.statusIsError = errorMessage.has_value();
    // The autostart-folder button appears only while approval is pending.
    block.showsOpenLoginItems = status == LaunchAtLoginStatus::requiresApproval;
    block.openLoginItemsTitle = "Open Autostart Folder";
    return block;
}

GeneralPreferencesView::LowBatteryRow GeneralPreferencesView::lowBatteryRow(int64_t threshold) {
    // For threshold 5: value "5%", `canDecrement` false (5 > 5 fails), `canIncrement` true. For
    // 50, `canIncrement` is false. Both are true anywhere in between.
    return {"Low battery alert", threshold, std::to_string(threshold) + "%", threshold > lowBatteryThresholdLower,
            threshold < lowBatteryThresholdUpper};
}

std::pair<GeneralPreferencesView::Switch, GeneralPreferencesView::Switch>
GeneralPreferencesView::presenceSwitches(bool showDockIcon, bool showMenuBarItem) {
    // A switch is disabled only when it is the sole presence left on. Taskbar on and tray off: the
    // taskbar switch is disabled (`!(true && true)`), the tray switch is enabled. With both on or
    // both off, both switches are enabled.
    return {{"Show taskbar entry", showDockIcon, !(showDockIcon && !showMenuBarItem), generalPresenceHelp},
            {"Show tray icon", showMenuBarItem, !(showMenuBarItem && !showDockIcon), generalPresenceHelp}};
}

GeneralPreferencesView::SettingsCard GeneralPreferencesView::settingsCard() const {
    // Read fresh on every call; nothing here is cached on the page.
    const auto& settings = *environment_.appState->settings();
    const auto& launchAtLogin = *environment_.appState->launchAtLogin();
    SettingsCard card;
    card.title = "Settings";
    card.startupHeader = "Startup";
    card.launchAtLogin =
        launchAtLoginBlock(launchAtLogin.status(), launchAtLogin.errorMessage(), launchAtLogin.pendingChange());
    card.refreshHeader = "Refresh";
    card.refresh = {"Auto-refresh", refreshChoices(), settings.refreshIntervalSeconds()};
    card.batteryHeader = "Battery";
    card.lowBattery = lowBatteryRow(settings.lowBatteryThreshold());

    auto& notifications = card.notifications;
    notifications.toggle = {"Low battery notifications", settings.lowBatteryNotificationsEnabled(), true, std::nullopt};
    // The denied hint needs both the switch on and authorization `denied`. The notifications
    // switch itself is always enabled.
    notifications.showsDeniedHint =
        settings.lowBatteryNotificationsEnabled() &&
        environment_.appState->notificationPermission()->authorization() == NotificationAuthorization::denied;
    notifications.hintText = "Notifications for Korvel are turned off in the desktop's settings.";
    notifications.hintButtonTitle = "Open Notifications";
    notifications.hintButtonAccessibilityHint = "Opens the desktop's notification settings";

    card.appearanceHeader = "Appearance";
    std::tie(card.dockIcon, card.menuBarItem) = presenceSwitches(settings.showDockIcon(), settings.showMenuBarItem());
    auto& display = card.menuBarDisplay;
    display.title = "Tray icon shows";
    // One choice per mode, in the order of `menuBarDisplayModeAllCases`.
    for (const auto mode : menuBarDisplayModeAllCases) display.choices.push_back({mode, menuBarDisplayLabel(mode)});
    display.selected = settings.menuBarDisplay();
    // With the tray icon hidden, the row keeps its selection but is disabled and dimmed to
    // `disabledRowOpacity`.
    display.isEnabled = settings.showMenuBarItem();
    display.opacity = display.isEnabled ? 1.0 : disabledRowOpacity;
    return card;
}

void GeneralPreferencesView::setLaunchAtLogin(bool enabled) {
    auto& state = *environment_.appState;
    // The program's clock, or the test's: both outlive the state whose model calls back.
    Clock* clock = environment_.clock ? environment_.clock : &state.observabilityClock();
    const auto observability = state.observability();
    const auto launchAtLogin = state.launchAtLogin();

    // Taken before `setEnabled`, so the elapsed time covers the whole change even when the
    // completion runs on a later turn.
    const Instant startedAt = clock->now();
    const auto span = observability->startSpan(KorvelPerformanceOperation::launchAtLogin);
    // The model is held weakly: a change on its way must not keep it alive.
    launchAtLogin->setEnabled(enabled, [clock, observability, weak = std::weak_ptr(launchAtLogin), enabled, span,
                                        startedAt] {
        // If the model is gone when the completion runs, neither the span is finished nor the
        // event captured.
        if (const auto model = weak.lock()) {
            recordLaunchAtLoginChange(*observability, *model, enabled, span,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - startedAt));
        }
    });
}

void GeneralPreferencesView::recordLaunchAtLoginChange(ObservabilityClient& observability,
                                                       const LaunchAtLoginModel& model, bool enabled,
                                                       const KorvelPerformanceSpan& span,
                                                       std::chrono::milliseconds elapsed) {
    // Success is judged only by whether the model holds an error message after the change.
    const bool failed = model.errorMessage().has_value();
    observability.finishSpan(span, failed ? KorvelPerformanceOutcome::failed : KorvelPerformanceOutcome::succeeded);

    // The requested state is what the user asked for. The resulting state goes through
    // `launchAtLoginSwitchIsOn`, so `requiresApproval` reports "enabled".
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::requestedState, GeneralAnalyticsValue::category(enabled ? "enabled" : "disabled")},
        {KorvelAnalyticsProperty::resultingState,
         GeneralAnalyticsValue::category(launchAtLoginSwitchIsOn(model.status()) ? "enabled" : "disabled")},
        {KorvelAnalyticsProperty::outcome, GeneralAnalyticsValue::category(failed ? "failed" : "succeeded")},
        {KorvelAnalyticsProperty::durationMilliseconds, GeneralAnalyticsValue::milliseconds(elapsed.count())},
    };
    const auto event = KorvelAnalyticsEventName::launchAtLoginChanged;
    // The properties are sanitized for this specific event before capture.
    observability.capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

void GeneralPreferencesView::openLoginItemsSettings() {
    // System hooks are optional functions; when a hook is absent, the action does nothing.
    if (environment_.system.openLoginItemsSettings) environment_.system.openLoginItemsSettings();
}

void GeneralPreferencesView::setRefreshIntervalSeconds(int64_t seconds) {
    // No check against `refreshChoices()` is made here; the value is stored as given.
    environment_.appState->settings()->setRefreshIntervalSeconds(seconds);
}

void GeneralPreferencesView::decrementLowBatteryThreshold() {
    auto& settings = *environment_.appState->settings();
    const auto threshold = settings.lowBatteryThreshold();
    // Steps down and clamps at the floor: 7 becomes max(2, 5) = 5. At 5 or below, nothing is
    // written.
    if (threshold <= lowBatteryThresholdLower) return;
    settings.setLowBatteryThreshold(std::max(threshold - lowBatteryThresholdStep, lowBatteryThresholdLower));
}

void GeneralPreferencesView::incrementLowBatteryThreshold() {
    auto& settings = *environment_.appState->settings();
    const auto threshold = settings.lowBatteryThreshold();
    // Steps up and clamps at the ceiling: 48 becomes min(53, 50) = 50. At 50 or above, nothing is
    // written.
    if (threshold >= lowBatteryThresholdUpper) return;
    settings.setLowBatteryThreshold(std::min(threshold + lowBatteryThresholdStep, lowBatteryThresholdUpper));
}

void GeneralPreferencesView::setLowBatteryNotificationsEnabled(bool enabled) {
    environment_.appState->settings()->setLowBatteryNotificationsEnabled(enabled);
    // The setting is written first; permission is requested only when switching on.
    if (!enabled) return;
    // Asked on every switch-on: the user may have changed the answer in the meantime.
    spawnTaskLater(environment_.appState->mainExecutor(),
                   requestGeneralNotificationPermission(environment_.appState->notificationPermission()));
}

void GeneralPreferencesView::openNotificationSettings() {
    environment_.appState->notificationPermission()->openSystemSettings();
}

void GeneralPreferencesView::setShowDockIcon(bool show) {
    auto& settings = *environment_.appState->settings();
    // Uses the same rule as the displayed switch. With the taskbar as the only presence, any write
    // to it is dropped, so the last presence cannot be switched off.
    if (!presenceSwitches(settings.showDockIcon(), settings.showMenuBarItem()).first.isEnabled) return;
    settings.setShowDockIcon(show);
}

void GeneralPreferencesView::setShowMenuBarItem(bool show) {
    auto& settings = *environment_.appState->settings();
    if (!presenceSwitches(settings.showDockIcon(), settings.showMenuBarItem()).second.isEnabled) return;
    settings.setShowMenuBarItem(show);
}

void GeneralPreferencesView::setMenuBarDisplay(MenuBarDisplayMode mode) {
    environment_.appState->settings()->setMenuBarDisplay(mode);
}

// Privacy card.

GeneralPreferencesView::PrivacyCard GeneralPreferencesView::privacyCard() const {
    const auto& settings = *environment_.appState->settings();
    // Fields in `PrivacyCard` order: title, notice, the analytics and crash switches (both always
    // enabled, no help), then the link title.
    return {"Privacy & Diagnostics",
            "Anonymous analytics and crash diagnostics start disabled. You can enable each independently.",
            {"Share anonymous usage analytics", settings.analyticsEnabled(), true, std::nullopt},
            {"Send crash and performance diagnostics", settings.crashDiagnosticsEnabled(), true, std::nullopt},
            "Read how diagnostics work"};
}

void GeneralPreferencesView::setAnalyticsEnabled(bool enabled) {
    environment_.appState->settings()->setAnalyticsEnabled(enabled);
}

void GeneralPreferencesView::setCrashDiagnosticsEnabled(bool enabled) {
    environment_.appState->settings()->setCrashDiagnosticsEnabled(enabled);
}

void GeneralPreferencesView::openPrivacyDiagnostics() {
    // The page to open is supplied by `SupportDiagnostics`.
    if (environment_.system.openURL) environment_.system.openURL(SupportDiagnostics::privacyDiagnosticsURL());
}

// Permissions card.

std::string GeneralPreferencesView::inputMonitoringText(HIDPermissions::InputMonitoringState state) {
    switch (state) {
    case HIDPermissions::InputMonitoringState::granted: return "granted";
    // Worded like the accessibility row's "not enabled".
    case HIDPermissions::InputMonitoringState::denied: return "not enabled";
    case HIDPermissions::InputMonitoringState::unknown: return "unknown";
    }
    // Only for a value outside the enumerators.
    return "unknown";
}

std::string GeneralPreferencesView::accessibilityText(bool trusted) { return trusted ? "granted" : "not enabled"; }

std::string GeneralPreferencesView::permissionStateValue(const std::string& statusText) {
    std::string value = statusText;
    // For example, "not enabled" becomes "not_enabled".
    std::replace(value.begin(), value.end(), ' ', '_');
    return value;
}

const std::string& GeneralPreferencesView::inputMonitoringStatusText() {
    // Computed once on first use. The waits-for-device flag is set in the same step so that it
    // agrees with the text.
    if (!inputMonitoringStatusText_) {
        const auto& state = environment_.system.inputMonitoringState;
        // Without a way to ask, the system cannot tell.
        const auto current = state ? state() : HIDPermissions::InputMonitoringState::unknown;
        inputMonitoringStatusText_ = inputMonitoringText(current);
        inputMonitoringWaitsForDevice_ =
            current == HIDPermissions::InputMonitoringState::unknown && udevRuleInstalled();
    }
    return *inputMonitoringStatusText_;
}

bool GeneralPreferencesView::udevRuleInstalled() const {
    const auto& installed = environment_.system.udevRuleInstalled;
    // A missing hook counts as not installed.
    return installed && installed();
}

void GeneralPreferencesView::setInputMonitoringStatusText(std::string text) {
    // Stored through `changes_` under its own field, so page observers hear of it.
    changes_.assign(inputMonitoringStatusText_, std::optional<std::string>(std::move(text)),
                    Field::inputMonitoringStatusText);
}

void GeneralPreferencesView::refreshInputMonitoringStatus() {
    // A copy is taken because the cached string is replaced below. Fetching it through the
    // accessor computes it on the very first call, so a first refresh normally finds no change and
    // captures no event.
    const std::string previous = inputMonitoringStatusText();
    const auto& state = environment_.system.inputMonitoringState;
    const auto currentState = state ? state() : HIDPermissions::InputMonitoringState::unknown;
    const auto current = inputMonitoringText(currentState);
    setInputMonitoringStatusText(current);
    // The flag is updated every time, even when the text stays the same.
    changes_.assign(inputMonitoringWaitsForDevice_,
                    currentState == HIDPermissions::InputMonitoringState::unknown && udevRuleInstalled(),
                    Field::inputMonitoringWaitsForDevice);
    // An analytics event is captured only when the status text actually changes.
    if (current == previous) return;
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::permissionState, GeneralAnalyticsValue::category(permissionStateValue(current))},
    };
    const auto event = KorvelAnalyticsEventName::inputMonitoringPermissionChanged;
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

GeneralPreferencesView::PermissionsCard GeneralPreferencesView::permissionsCard() {
    PermissionsCard card;
    card.title = "Permissions";
    // Fields in `PermissionRow` order. The requirement line switches to the waiting text while the
    // flag is set, and only this row has the "More actions" menu.
    card.inputMonitoring = {"lock.shield",
                            "Device access",
                            inputMonitoringStatusText(),
                            inputMonitoringWaitsForDevice_ ? InputMonitoringSettings::waitingForDevice
                                                           : "Required for device controls.",
                            "Open Settings",
                            "Open Device Access Settings",
                            generalPermissionButtonHint,
                            Action::openInputMonitoringSettings,
                            true};
    // Trust is read live from the application state, not cached like the Input Monitoring text.
    card.accessibility = {"hand.raised",
                          "Input access",
                          accessibilityText(environment_.appState->isAccessibilityTrusted()),
                          "Required for remapped button actions.",
                          "Open Settings",
                          "Open Input Access Settings",
                          generalPermissionButtonHint,
                          Action::openAccessibilitySettings,
                          false};
    // Items appear in menu order. "Show udev Rule" maps to `Action::openSystemSettings`.
    card.moreActions = {"ellipsis.circle",
                        "More actions",
                        "Permission actions",
                        {{Action::showApp, "Show Program in File Manager"},
                         {Action::copyPath, "Copy Program Path"},
                         {Action::openSystemSettings, "Show udev Rule"}}};
    return card;
}

void GeneralPreferencesView::openInputMonitoringSettings(const KorvelAnalyticsProperties& properties) {
    const auto event = KorvelAnalyticsEventName::inputMonitoringSettingsOpened;
    // The event is captured before the hooks run, even when neither hook is present.
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    // The answer is not used: the settings open either way, and the next refresh shows the state.
    if (environment_.system.requestInputMonitoring) environment_.system.requestInputMonitoring();
    if (environment_.system.openInputMonitoringSettings) environment_.system.openInputMonitoringSettings();
}

void GeneralPreferencesView::openAccessibilitySettings() {
    // Handled by the application state, tagged with this page as its source.
    environment_.appState->trackAccessibilitySettingsOpened("general_settings");
}

void GeneralPreferencesView::showAppInFileManager() {
    if (environment_.system.showInFileManager) environment_.system.showInFileManager();
}

void GeneralPreferencesView::copyAppPath() {
    // Both the clipboard hook and the path hook are required.
    if (!environment_.system.copyToPasteboard || !environment_.system.applicationPath) return;
    const auto path = environment_.system.applicationPath();
    // An unknown path would only empty the clipboard.
    if (path.empty()) return;
    environment_.system.copyToPasteboard(path);
}

// The row button and the "Show udev Rule" menu item both call `openInputMonitoringSettings`; they
// differ only in the analytics source, "general_settings" versus "general_settings_menu".
void GeneralPreferencesView::perform(Action action) {
    switch (action) {
    case Action::openInputMonitoringSettings:
        openInputMonitoringSettings(
            {{KorvelAnalyticsProperty::source, GeneralAnalyticsValue::category("general_settings")}});
        break;
    case Action::openAccessibilitySettings: openAccessibilitySettings(); break;
    case Action::showApp: showAppInFileManager(); break;
    case Action::copyPath: copyAppPath(); break;
    case Action::openSystemSettings:
        openInputMonitoringSettings(
            {{KorvelAnalyticsProperty::source, GeneralAnalyticsValue::category("general_settings_menu")}});
        break;
    }
}

} // namespace korvel

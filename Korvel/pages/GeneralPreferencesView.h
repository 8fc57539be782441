#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/profiles/MenuBarDisplayMode.h"
#include "Korvel/state/LaunchAtLoginStatus.h"
#include "KorvelObservability/KorvelPerformanceSpan.h"
#include "KorvelObservability/ObservabilityVocabulary.h"
#include "concurrency/Task.h"
#include "hid/HIDPermissions.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

class LaunchAtLoginModel;
class NotificationPermissionModel;
class ObservabilityClient;

// The General page: the two permissions, the privacy consents and the application's own settings
// (login item, auto-refresh, low-battery alert, Dock and menu-bar presence). Everything it shows is
// read afresh from the settings, login-item, notification and application models on each
// `content()`; the only state it keeps is the Input Monitoring text and the appearance task. It
// changes preferences only by writing `SettingsModel` and calling the login-item and notification
// models. Main thread only.
class GeneralPreferencesView : public std::enable_shared_from_this<GeneralPreferencesView> {
public:
    static constexpr int64_t lowBatteryThresholdLower = 5;
    static constexpr int64_t lowBatteryThresholdUpper = 50;
    static constexpr int64_t lowBatteryThresholdStep = 5;
    static constexpr double disabledRowOpacity = 0.4;

    struct RefreshChoice {
        int64_t seconds = 0;
        std::string label;
        bool operator==(const RefreshChoice&) const = default;
    };

    struct MenuBarChoice {
        MenuBarDisplayMode mode = MenuBarDisplayMode::battery;
        std::string label;
        bool operator==(const MenuBarChoice&) const = default;
    };

    // A switch row: its own label is hidden, the title is its accessibility label.
    struct Switch {
        std::string title;
        bool isOn = false;
        bool isEnabled = true;
        std::optional<std::string> help;
        bool operator==(const Switch&) const = default;
    };

    // What the permission buttons and the "More actions" items do.
    enum class Action { openInputMonitoringSettings, openAccessibilitySettings, showApp, copyPath, openSystemSettings };

    struct PermissionRow {
        std::string symbol;
        std::string title;
        std::string status;
        std::string requirement;
        std::string buttonTitle;
        std::string buttonAccessibilityLabel;
        std::string buttonAccessibilityHint;
        Action buttonAction = Action::openInputMonitoringSettings;
        // Only the Input Monitoring row has the "More actions" menu.
        bool hasMoreActions = false;
        bool operator==(const PermissionRow&) const = default;
    };

    struct MoreActionsMenu {
        std::string symbol;
        std::string help;
        std::string accessibilityLabel;
        std::vector<std::pair<Action, std::string>> items;
        bool operator==(const MoreActionsMenu&) const = default;
    };

    struct PermissionsCard {
        std::string title;
        PermissionRow inputMonitoring;
        PermissionRow accessibility;
        MoreActionsMenu moreActions;
        bool operator==(const PermissionsCard&) const = default;
    };

    struct PrivacyCard {
        std::string title;
        std::string notice;
        Switch analytics;
        Switch crashDiagnostics;
        std::string linkTitle;
        bool operator==(const PrivacyCard&) const = default;
    };

    struct LaunchAtLoginBlock {
        Switch toggle;
        std::string statusText;
        // Red when the text is the model's error message, secondary otherwise.
        bool statusIsError = false;
        bool showsOpenLoginItems = false;
        std::string openLoginItemsTitle;
        bool operator==(const LaunchAtLoginBlock&) const = default;
    };

    struct RefreshRow {
        std::string title;
        std::vector<RefreshChoice> choices;
        // The stored interval; none of the choices may match it.
        int64_t selectedSeconds = 0;
        bool operator==(const RefreshRow&) const = default;
    };

    struct LowBatteryRow {
        std::string title;
        int64_t threshold = 0;
        // Also the stepper's accessibility value.
        std::string valueText;
        bool canDecrement = true;
        bool canIncrement = true;
        bool operator==(const LowBatteryRow&) const = default;
    };

    struct NotificationsBlock {
        Switch toggle;
        // Only while the switch is on and notifications are denied.
        bool showsDeniedHint = false;
        std::string hintText;
        std::string hintButtonTitle;
        std::string hintButtonAccessibilityHint;
        bool operator==(const NotificationsBlock&) const = default;
    };

    struct MenuBarDisplayRow {
        std::string title;
        std::vector<MenuBarChoice> choices;
        MenuBarDisplayMode selected = MenuBarDisplayMode::battery;
        bool isEnabled = true;
        double opacity = 1;
        bool operator==(const MenuBarDisplayRow&) const = default;
    };

    struct SettingsCard {
        std::string title;
        std::string startupHeader;
        LaunchAtLoginBlock launchAtLogin;
        std::string refreshHeader;
        RefreshRow refresh;
        std::string batteryHeader;
        LowBatteryRow lowBattery;
        NotificationsBlock notifications;
        std::string appearanceHeader;
        Switch dockIcon;
        Switch menuBarItem;
        MenuBarDisplayRow menuBarDisplay;
        bool operator==(const SettingsCard&) const = default;
    };

    // The page's three cards, in their order.
    struct Content {
        PermissionsCard permissions;
        PrivacyCard privacy;
        SettingsCard settings;
        bool operator==(const Content&) const = default;
    };

    static std::shared_ptr<GeneralPreferencesView> make(PageEnvironment environment);
    ~GeneralPreferencesView();

    GeneralPreferencesView(const GeneralPreferencesView&) = delete;
    GeneralPreferencesView& operator=(const GeneralPreferencesView&) = delete;

    // Calls `observer` after any value the page reads changed; the observation ends when the
    // handle is dropped.
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] Observation observeChanges(std::function<void()> observer);

    Content content();
    // Computed from the Input Monitoring state on first use; changed only by a refresh.
    const std::string& inputMonitoringStatusText();

    // Lifecycle: the page came into view (starts the appearance refresh, replacing one still
    // running), left it (cancels that task), and the application became active while shown.
    void appeared();
    void disappeared();
    void applicationBecameActive();
    const std::optional<Task<void>>& appearanceTask() const { return appearanceTask_; }

    // Permissions card.
    void refreshInputMonitoringStatus();
    void openInputMonitoringSettings(const KorvelAnalyticsProperties& properties);
    void openAccessibilitySettings();
    void showAppInFileManager();
    void copyAppPath();
    void perform(Action action);

    // Privacy card.
    void setAnalyticsEnabled(bool enabled);
    void setCrashDiagnosticsEnabled(bool enabled);
    void openPrivacyDiagnostics();

    // Settings card.
    // The span and the event are recorded once the outcome is in, which may be on a later turn.
    void setLaunchAtLogin(bool enabled);
    void openLoginItemsSettings();
    void setRefreshIntervalSeconds(int64_t seconds);
    void decrementLowBatteryThreshold();
    void incrementLowBatteryThreshold();
    void setLowBatteryNotificationsEnabled(bool enabled);
    void openNotificationSettings();
    // A switch that the other presence's state locks on ignores the write.
    void setShowDockIcon(bool show);
    void setShowMenuBarItem(bool show);
    void setMenuBarDisplay(MenuBarDisplayMode mode);

    // Pure rules.
    static const std::vector<RefreshChoice>& refreshChoices();
    static std::string menuBarDisplayLabel(MenuBarDisplayMode mode);
    static std::string launchAtLoginStatusText(LaunchAtLoginStatus status);
    static bool launchAtLoginSwitchIsOn(LaunchAtLoginStatus status);
    static std::string inputMonitoringText(HIDPermissions::InputMonitoringState state);
    static std::string accessibilityText(bool trusted);
    // A status text as an analytics category: spaces become underscores.
    static std::string permissionStateValue(const std::string& statusText);
    // While a change is on its way (`pendingChange`), the switch shows what it asked for.
    static LaunchAtLoginBlock launchAtLoginBlock(LaunchAtLoginStatus status,
                                                 const std::optional<std::string>& errorMessage,
                                                 std::optional<bool> pendingChange = std::nullopt);
    static LowBatteryRow lowBatteryRow(int64_t threshold);
    // The Dock icon's and the menu-bar item's switches: one presence always stays.
    static std::pair<Switch, Switch> presenceSwitches(bool showDockIcon, bool showMenuBarItem);

private:
    explicit GeneralPreferencesView(PageEnvironment environment);

    PermissionsCard permissionsCard();
    PrivacyCard privacyCard() const;
    SettingsCard settingsCard() const;
    void refreshSystemStates();
    static asio::awaitable<void> runAppearance(std::weak_ptr<GeneralPreferencesView> weakPage,
                                               std::shared_ptr<NotificationPermissionModel> permission);
    void setInputMonitoringStatusText(std::string text);
    bool udevRuleInstalled() const;
    // The span's end and the event of a change whose outcome is in the model.
    static void recordLaunchAtLoginChange(ObservabilityClient& observability, const LaunchAtLoginModel& model,
                                          bool enabled, const KorvelPerformanceSpan& span,
                                          std::chrono::milliseconds elapsed);

    PageEnvironment environment_;
    std::optional<std::string> inputMonitoringStatusText_;
    // Access unknown with the rule installed: the device is what is missing. Looked up with the status.
    bool inputMonitoringWaitsForDevice_ = false;
    std::optional<Task<void>> appearanceTask_;
    enum class Field { inputMonitoringStatusText, inputMonitoringWaitsForDevice };
    ChangeNotifier<Field> changes_;
};

} // namespace korvel

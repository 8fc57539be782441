#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/AppShellHosting.h"
#include "Korvel/shell/MenuBarStatus.h"
#include "Korvel/shell/SingleInstanceCoordinator.h"
#include "KorvelObservability/KorvelPerformanceSpan.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelObservability/ObservabilityPreferences.h"
#include "KorvelObservability/ObservabilityVocabulary.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class AppState;
class AppTerminationCoordinator;
class MenuBarPopoverControlling;
class MenuBarStatusObserver;
class DuplicateApplicationTerminator;
class InstanceWorkspacing;
class NotificationService;
class ObservabilityClient;
class UpdaterService;
class UserDefaultsStoring;

// The application's delegate: it owns the one application state and the shell's start-up, quit,
// readiness and low-battery state. Headless; the Qt program drives it on the main thread and
// shows the windows and the status item through the shell host.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    enum class Field {
        appState,
        hasShownLowBatteryNotification,
        didCaptureDeviceDiscovery,
        didCaptureFirstDeviceData,
        didCaptureDeviceCapabilities,
        didCaptureDeviceDiscoveryTimeout,
        didCaptureFirstDeviceDataTimeout,
        didCaptureDeviceCapabilitiesTimeout,
        lastObservedConnectionState,
        deviceDiscoverySpan,
        deviceFirstDataSpan,
        deviceCapabilitiesSpan,
        deviceReadinessTimeoutTask,
        deviceReadinessSpanDeadlineTask,
        showOnboarding,
        detectedLoginItemLaunch,
        didStopRuntimeForTermination,
        didCaptureMainWindowOpened,
        didCaptureAppReady,
        appStartupSpan,
        // Status item.
        statusItemImageKey,
        menuBarStatusObserver,
        menuBarPopover,
        didCaptureMenuBarOpened,
    };

    using TaskHandle = korvel::TaskHandle<void>;

    struct Environment {
        asio::any_io_executor mainExecutor;
        std::shared_ptr<ObservabilityClient> observability;
        // Continuous in the program (keeps counting through sleep); must outlive the delegate.
        Clock* startupClock = nullptr;
        std::shared_ptr<NotificationService> notificationService;
        // The preferences file: the consent at start-up and the onboarding's state.
        std::shared_ptr<UserDefaultsStoring> standardDefaults;
        // Each may be null (tests); what it serves is then left out.
        std::shared_ptr<UpdaterService> updaterService;
        std::shared_ptr<InstanceWorkspacing> instanceWorkspace;
        std::shared_ptr<DuplicateApplicationTerminator> duplicateTerminator;
        std::shared_ptr<AppShellHosting> shell;
        // Read by the observability bootstrap inside make(); empty: the process's environment and
        // the build's keys.
        std::function<std::optional<std::string>(const std::string&)> environmentValue;
        std::function<ObservabilityBundle()> observabilityBundle;
    };

    // Takes the start-up instant from the clock, makes the termination coordinator (its timer runs
    // on the start-up clock) and configures observability.
    static std::shared_ptr<AppDelegate> make(Environment environment);

    // Replaceable operations; the program sets the first five, tests any of them.
    // The single-instance decision; by default this process is the primary copy.
    std::function<SingleInstanceCoordinator::Decision()> shouldYieldToExistingInstance;
    // Ends the process with the status; by default does nothing.
    std::function<void(int exitStatus)> terminateCurrentApplication;
    // Whether this launch is a login-item launch; by default false.
    std::function<bool()> loginItemLaunchDetector;
    // Answers the pending quit request (true: quit now); by default does nothing.
    std::function<void(bool terminate)> replyToTermination;
    // Builds the application state over this observability client; start-up fails without it.
    std::function<std::shared_ptr<AppState>(std::shared_ptr<ObservabilityClient>)> makeApplicationState;
    // A variable of the process's environment; by default getenv.
    std::function<std::optional<std::string>(const std::string&)> environmentValue;
    // The build's information keys; by default mainObservabilityBundle().
    std::function<ObservabilityBundle()> observabilityBundle;
    // Removes the launch agent of earlier versions; by default the legacy clean-up over the home
    // folder, which finds nothing on Linux.
    std::function<void()> removeLegacyLaunchAgent;

    // True when one of the arguments is "--login-item", which the autostart entry passes.
    static bool isLaunchedAsLoginItem(const std::vector<std::string>& arguments);

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate();

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    const std::shared_ptr<AppState>& appState() const { return appState_; }
    void setAppState(std::shared_ptr<AppState> state);
    const std::shared_ptr<ObservabilityClient>& observability() const { return observability_; }
    Clock& startupClock() const { return *startupClock_; }
    Instant startupStartedAt() const { return startupStartedAt_; }
    const std::shared_ptr<NotificationService>& notificationService() const { return notificationService_; }
    const asio::any_io_executor& mainExecutor() const { return mainExecutor_; }
    const std::shared_ptr<UserDefaultsStoring>& standardDefaults() const { return standardDefaults_; }
    const std::shared_ptr<UpdaterService>& updaterService() const { return updaterService_; }
    const std::shared_ptr<AppShellHosting>& shell() const { return shell_; }
    const std::shared_ptr<AppTerminationCoordinator>& terminationCoordinator() const { return terminationCoordinator_; }

    // Start-up (AppDelegateStartup.cpp).
    bool showOnboarding() const { return showOnboarding_; }
    void setShowOnboarding(bool show);
    bool detectedLoginItemLaunch() const { return detectedLoginItemLaunch_; }
    bool didCaptureMainWindowOpened() const { return didCaptureMainWindowOpened_; }
    bool didCaptureAppReady() const { return didCaptureAppReady_; }
    const std::optional<KorvelPerformanceSpan>& appStartupSpan() const { return appStartupSpan_; }
    void bootstrapObservability();
    static ObservabilityPreferences observabilityPreferences(const SettingsModel& settings);
    void applicationWillFinishLaunchingBody();
    void applicationDidFinishLaunchingBody();
    void observeObservabilityPreferences();
    void observePresentationSettings();
    void captureAppReadyIfNeeded(KorvelPerformanceOutcome outcome);
    // Ends the process through the fatal-error path, so crash reporting can be verified.
    [[noreturn]] static void controlledCrash();
    // "main_window_opened" on the first call, the window, then app-ready; without a shell nothing is
    // shown but both events still go out.
    void showMainWindow(MainWindowOpenSource source);
    // Both do nothing without a shell.
    void applyPresentationSettings(bool activateOnChange);
    void updateStatusItem();
    // The orchestrator's snapshot callback: readiness, the low-battery check, the status item.
    void handleSnapshotApplied();
    // A later copy of the application asked for the main window.
    void openDashboardFromSecondaryInstance();

    // Quit (AppDelegateTermination.cpp).
    bool didStopRuntimeForTermination() const { return didStopRuntimeForTermination_; }
    void beginTermination();
    void stopRuntimeForTermination();
    // Stops what still runs and finishes the writes, until `preferencesDeadline` (the program
    // passes what is left of its quit budget); true when no write is left.
    bool applicationWillTerminateBody(std::chrono::steady_clock::time_point preferencesDeadline);
    // The preferences and the autostart entry, both written behind the window: what is on its way
    // goes out, and a failed preferences write is tried once more, until `deadline`; true when no
    // write is left. Needs no event loop, so it also serves a lost display.
    bool finishWrites(std::chrono::steady_clock::time_point deadline);

    // Readiness telemetry (AppDelegateReadiness.cpp).
    bool didCaptureDeviceDiscovery() const { return didCaptureDeviceDiscovery_; }
    bool didCaptureFirstDeviceData() const { return didCaptureFirstDeviceData_; }
    bool didCaptureDeviceCapabilities() const { return didCaptureDeviceCapabilities_; }
    bool didCaptureDeviceDiscoveryTimeout() const { return didCaptureDeviceDiscoveryTimeout_; }
    bool didCaptureFirstDeviceDataTimeout() const { return didCaptureFirstDeviceDataTimeout_; }
    bool didCaptureDeviceCapabilitiesTimeout() const { return didCaptureDeviceCapabilitiesTimeout_; }
    const std::optional<bool>& lastObservedConnectionState() const { return lastObservedConnectionState_; }
    const std::optional<KorvelPerformanceSpan>& deviceDiscoverySpan() const { return deviceDiscoverySpan_; }
    const std::optional<KorvelPerformanceSpan>& deviceFirstDataSpan() const { return deviceFirstDataSpan_; }
    const std::optional<KorvelPerformanceSpan>& deviceCapabilitiesSpan() const { return deviceCapabilitiesSpan_; }
    const std::optional<TaskHandle>& deviceReadinessTimeoutTask() const { return deviceReadinessTimeoutTask_; }
    const std::optional<TaskHandle>& deviceReadinessSpanDeadlineTask() const {
        return deviceReadinessSpanDeadlineTask_;
    }
    // Start-up opens the three stage spans before it builds the application state.
    void openDeviceReadinessSpans();
    void startDeviceReadinessTracking();
    void recordDeviceObservation();
    void captureDeviceDiscovery(const std::string& connectionCategory);
    void captureFirstDeviceData(const std::string& connectionCategory);
    void captureDeviceCapabilities(const std::string& capabilityBucket);
    void captureReadinessTimeouts();
    void finishReadinessSpansAtDeadline();
    std::string deviceConnectionCategory() const;
    std::string deviceCapabilityBucket() const;

    // Low-battery alert (AppDelegateLowBattery.cpp).
    bool hasShownLowBatteryNotification() const { return hasShownLowBatteryNotification_; }
    void presentLowBatteryNotificationIfNeeded();

    // Status item and status menu (AppDelegateStatusItem.cpp).
    enum class StatusItemClick { left, right };
    // What a refresh puts on the status item.
    struct StatusItemContent {
        MenuBarStatusStrings strings;
        std::string imageKey;
        // The key differs from statusItemImageKey(): make the image, then store the key with
        // setStatusItemImageKey (a failed image keeps the old image and key).
        bool imageNeedsRebuild = false;
        std::optional<int64_t> batteryPercent;
    };
    // Replaceable operations of the status item; each does nothing while unset.
    // Shows the status menu at the item (hosts that open it themselves on a right click never ask).
    std::function<void()> showStatusMenu;
    // Hands a URL to the desktop (the download page, the issue mail draft); while unset the
    // download page is opened by the update service.
    std::function<void(const std::string&)> openURL;
    // The issue report as a mail URL; while unset, the report with the Input Monitoring state unknown.
    std::function<std::string()> makeIssueReportURL;
    // Shows the program's own file in the file manager.
    std::function<void()> revealRunningApplication;

    bool didCaptureMenuBarOpened() const { return didCaptureMenuBarOpened_; }
    const std::optional<std::string>& statusItemImageKey() const { return statusItemImageKey_; }
    void setStatusItemImageKey(std::optional<std::string> key);
    const std::shared_ptr<MenuBarPopoverControlling>& menuBarPopover() const { return menuBarPopover_; }
    void setMenuBarPopover(std::shared_ptr<MenuBarPopoverControlling> popover);
    const std::shared_ptr<MenuBarStatusObserver>& menuBarStatusObserver() const { return menuBarStatusObserver_; }
    // Creates the observer over the device model; each change it reports refreshes the status item.
    void startMenuBarStatusObserver();
    // None without the application state.
    std::optional<StatusItemContent> statusItemContent() const;
    // Right: the status menu. Left: the popover, else the main window.
    void handleStatusItemClick(StatusItemClick click);
    void openLatestDownload();
    void reportIssue();
    void showRunningAppInFileManager();

    // Menu-bar popover (AppDelegatePopover.cpp).
    // The popover's refresh button: a manual refresh on a later turn of the main executor, whose
    // result is shown only through the orchestrator's feedback. Nothing without an application state.
    void refreshDeviceFromMenuBarPopover();

    // Main window and presentation (AppDelegateMainWindow.cpp).
    static constexpr const char* mainWindowSelectionKey = "MainWindowSelection";
    // The status menu's settings command: the main window, on its general section.
    void openSettings();

private:
    AppDelegate() = default;

    // Spawns `body` on the main executor; it starts on a later turn, never inside this call.
    TaskHandle spawn(asio::awaitable<void> body);

    // Private steps of the readiness telemetry: declared here.
    enum class ReadinessStage { discovery, firstData, capabilities };
    enum class ReadinessTimer { probeTimeout, spanDeadline };
    struct ReadinessStageSlots;
    ReadinessStageSlots readinessStageSlots(ReadinessStage stage);
    void captureReadinessStage(ReadinessStage stage, const std::string& value);
    void captureReadinessEvent(const ReadinessStageSlots& slots, const char* outcome, const std::string& value);
    void startReadinessTimer(ReadinessTimer timer, Duration delay);
    void stopReadinessTimer(ReadinessTimer timer);
    std::optional<TaskHandle>& readinessTimerTask(ReadinessTimer timer);
    void setReadinessTimerTask(ReadinessTimer timer, std::optional<TaskHandle> handle);
    static asio::awaitable<void> runReadinessTimer(std::weak_ptr<AppDelegate> weak, Clock& clock, Duration delay,
                                                   ReadinessTimer timer);
    int64_t millisecondsSinceStartup() const;
    // Private steps and fields of the status item: declared here.
    static asio::awaitable<void> runUpdateCheck(std::weak_ptr<AppDelegate> weak,
                                                std::shared_ptr<UpdaterService> service, std::string version,
                                                KorvelPerformanceSpan span, Instant startedAt);
    // Private steps and fields of the popover: declared here.
    // Private steps of the low-battery alert: declared here.
    // Private steps of the start-up.
    void setAppStartupSpan(std::optional<KorvelPerformanceSpan> span);
    void captureLaunchEvent(KorvelAnalyticsEventName event, KorvelAnalyticsProperty property, std::string_view value);
    static asio::awaitable<void> runObservabilityPreferencesUpdate(std::weak_ptr<AppDelegate> weak);
    static asio::awaitable<void> runPresentationSettingsUpdate(std::weak_ptr<AppDelegate> weak);
    static asio::awaitable<void> runDelayedMainWindowShow(std::weak_ptr<AppDelegate> weak, Clock& clock,
                                                          Duration delay);

    ChangeNotifier<Field> changes_;
    asio::any_io_executor mainExecutor_;
    uint64_t nextTaskIdentity_ = 0;
    std::shared_ptr<AppState> appState_;
    std::shared_ptr<ObservabilityClient> observability_;
    Clock* startupClock_ = nullptr;
    Instant startupStartedAt_{};
    std::shared_ptr<NotificationService> notificationService_;
    std::shared_ptr<UserDefaultsStoring> standardDefaults_;
    std::shared_ptr<UpdaterService> updaterService_;
    std::shared_ptr<InstanceWorkspacing> instanceWorkspace_;
    std::shared_ptr<DuplicateApplicationTerminator> duplicateTerminator_;
    std::shared_ptr<AppShellHosting> shell_;
    std::shared_ptr<AppTerminationCoordinator> terminationCoordinator_;

    // Start-up.
    bool showOnboarding_ = false;
    bool detectedLoginItemLaunch_ = false;
    bool didCaptureMainWindowOpened_ = false;
    bool didCaptureAppReady_ = false;
    std::optional<KorvelPerformanceSpan> appStartupSpan_;
    // Each dropped at its first relevant change and armed again by the task that handles it.
    ChangeNotifier<SettingsModel::Field>::Subscription observabilityPreferencesObservation_;
    ChangeNotifier<SettingsModel::Field>::Subscription presentationSettingsObservation_;

    // Quit.
    bool didStopRuntimeForTermination_ = false;

    // Readiness.
    bool didCaptureDeviceDiscovery_ = false;
    bool didCaptureFirstDeviceData_ = false;
    bool didCaptureDeviceCapabilities_ = false;
    bool didCaptureDeviceDiscoveryTimeout_ = false;
    bool didCaptureFirstDeviceDataTimeout_ = false;
    bool didCaptureDeviceCapabilitiesTimeout_ = false;
    std::optional<bool> lastObservedConnectionState_;
    std::optional<KorvelPerformanceSpan> deviceDiscoverySpan_;
    std::optional<KorvelPerformanceSpan> deviceFirstDataSpan_;
    std::optional<KorvelPerformanceSpan> deviceCapabilitiesSpan_;
    std::optional<TaskHandle> deviceReadinessTimeoutTask_;
    std::optional<TaskHandle> deviceReadinessSpanDeadlineTask_;

    // Low battery.
    bool hasShownLowBatteryNotification_ = false;

    // Status item.
    std::optional<std::string> statusItemImageKey_;
    std::shared_ptr<MenuBarStatusObserver> menuBarStatusObserver_;
    std::shared_ptr<MenuBarPopoverControlling> menuBarPopover_;
    bool didCaptureMenuBarOpened_ = false;
};

} // namespace korvel

/*
 * Runs the delegate's launch sequence and keeps consent and presentation settings in step
 * afterwards. bootstrapObservability configures the observability client from the bundle and the
 * stored settings; applicationWillFinishLaunchingBody records the launch reason;
 * applicationDidFinishLaunchingBody settles single-instance handling, makes the application state,
 * wires the device callbacks, the shell and the dashboard server, and schedules the main window.
 * Settings observations are one-shot: a relevant change drops the observation and spawns an update
 * that applies the new values and registers again. The app-ready event and the startup span close
 * once, on the first main window show, or at once for a login-item launch.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/OnboardingPresentation.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilityConfiguration.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "platform/instance/InstanceWorkspacing.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace korvel {

namespace {

// Only the exact value "1" disables telemetry; any other value, or none, leaves bootstrapping on.
constexpr const char* telemetryDisabledVariable = "KORVEL_DISABLE_TELEMETRY_FOR_AUTOMATION";
constexpr const char* controlledCrashVariable = "KORVEL_CONTROLLED_CRASH";
constexpr const char* loginItemArgument = "--login-item";
// Delay before the second main window request of a user launch.
constexpr Duration secondMainWindowShowDelay = std::chrono::milliseconds(500);

// Only these two switches decide what the observability client is allowed to send.
bool isConsentField(SettingsModel::Field field) {
    return field == SettingsModel::Field::analyticsEnabled || field == SettingsModel::Field::crashDiagnosticsEnabled;
}

// Changes to these fields re-apply presentation and refresh the status item.
bool isPresentationField(SettingsModel::Field field) {
    return field == SettingsModel::Field::showDockIcon || field == SettingsModel::Field::showMenuBarItem ||
           field == SettingsModel::Field::menuBarDisplay;
}

} // namespace

// Matches whole arguments only, so "--login-item=x" does not count.
bool AppDelegate::isLaunchedAsLoginItem(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), loginItemArgument) != arguments.end();
}

// Notice versions below 1 are sent as 0: -2 and 0 both give 0, while 3 stays 3.
ObservabilityPreferences AppDelegate::observabilityPreferences(const SettingsModel& settings) {
    const auto notice = settings.observabilityNoticeVersion();
    return {settings.analyticsEnabled(), settings.crashDiagnosticsEnabled(), notice < 1 ? 0 : notice};
}

void AppDelegate::bootstrapObservability() {
    // Automation runs keep the client as it starts: unconfigured, every consent off.
    if (environmentValue(telemetryDisabledVariable) == "1") return;
    const auto configuration = ObservabilityConfiguration::fromBundle(observabilityBundle());
    // A missing configuration, or one without vendor credentials, leaves the client unconfigured
    // as well.
    if (!configuration || !configuration->hasVendorCredentials()) return;
    // Read for this only; the application state makes its own settings model later.
    const SettingsModel settings(standardDefaults_);
    observability_->configure(*configuration, observabilityPreferences(settings));
    // The startup span exists only when the client was configured; otherwise
    // captureAppReadyIfNeeded finds no span to finish.
    setAppStartupSpan(observability_->startSpan(KorvelPerformanceOperation::appStartup));
    // The controlled crash runs only after the client is configured, so it never happens when
    // telemetry is disabled or not set up.
    if (environmentValue(controlledCrashVariable) == "1") controlledCrash();
}

void AppDelegate::controlledCrash() {
    std::fputs("Fatal error: Korvel controlled symbolication verification crash\n", stderr);
    std::fflush(stderr);
    std::abort();
}

void AppDelegate::applicationWillFinishLaunchingBody() {
    // The detector's answer here decides the launch reason reported with appStarted: login_item or
    // user.
    changes_.assign(detectedLoginItemLaunch_, loginItemLaunchDetector(), Field::detectedLoginItemLaunch);
    captureLaunchEvent(KorvelAnalyticsEventName::appStarted, KorvelAnalyticsProperty::launchReason,
                       detectedLoginItemLaunch_ ? "login_item" : "user");
}

void AppDelegate::applicationDidFinishLaunchingBody() {
    // Single instance: nothing else of the launch runs in a copy that gives way.
    switch (shouldYieldToExistingInstance()) {
    case SingleInstanceCoordinator::Decision::primary: break;
    // The duplicate launch is recorded before this copy exits with status 0.
    case SingleInstanceCoordinator::Decision::yield:
        captureLaunchEvent(KorvelAnalyticsEventName::duplicateLaunchBlocked, KorvelAnalyticsProperty::reason,
                           "existing_instance");
        terminateCurrentApplication(0);
        return;
    case SingleInstanceCoordinator::Decision::lockUnavailable:
        // Not a duplicate: the coordinator has told the user why, and the launch fails.
        terminateCurrentApplication(1);
        return;
    }

    // The readiness spans open before the state exists: its first snapshot may close them.
    openDeviceReadinessSpans();
    // Both the factory and its result are required; a missing one throws instead of continuing
    // without state.
    if (!makeApplicationState) throw std::logic_error("AppDelegate has no way to make the application state");
    auto state = makeApplicationState(observability_);
    if (!state) throw std::logic_error("AppDelegate's application state was not made");
    setAppState(std::move(state));
    // The timers start only once the state exists, so their callbacks can read the device.
    startDeviceReadinessTracking();

    // The consent as the application's settings hold it now.
    observability_->updatePreferences(observabilityPreferences(*appState_->settings()));

    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The callbacks hold the delegate weakly, so the runtime keeping them does not keep the
    // delegate alive, and they do nothing once it is gone.
    appState_->deviceRuntime()->setOnSnapshotApplied([weak] {
        if (const auto self = weak.lock()) self->handleSnapshotApplied();
    });
    appState_->deviceRuntime()->setOnCapabilitiesApplied([weak] {
        if (const auto self = weak.lock()) self->recordDeviceObservation();
    });

    if (shell_) shell_->configureStatusItem();
    if (instanceWorkspace_) {
        // A failure is logged by the workspace; later copies then cannot reach this one.
        instanceWorkspace_->startServingOpenDashboard(mainExecutor_, [weak] {
            if (const auto self = weak.lock()) self->openDashboardFromSecondaryInstance();
        });
    }
    if (shell_) shell_->startMenuBarStatusObservation();
    if (shell_) shell_->configureMenuBarPopover();

    // Consent observation needs the state's settings, so it starts only after the state is set.
    observeObservabilityPreferences();

    // The launch kind is looked at once more: the detector may only answer now.
    const bool loginItemLaunch = detectedLoginItemLaunch_ || loginItemLaunchDetector();
    // A login-item launch applies presentation without activation and opens no window; a user
    // launch takes the regular activation policy and applies with activation on a later turn of
    // the main executor.
    if (loginItemLaunch) {
        applyPresentationSettings(false);
        asio::post(mainExecutor_, [weak] {
            if (const auto self = weak.lock()) self->observePresentationSettings();
        });
    } else {
        if (shell_) shell_->setRegularActivationPolicy();
        asio::post(mainExecutor_, [weak] {
            const auto self = weak.lock();
            if (!self) return;
            self->applyPresentationSettings(true);
            self->observePresentationSettings();
        });
    }

    // Onboarding is decided from the standard defaults, not from the application state's settings.
    setShowOnboarding(shouldPresentOnboarding(*standardDefaults_));

    // A second request half a second later, in case the first came before the shell could
    // show anything.
    if (!loginItemLaunch) {
        asio::post(mainExecutor_, [weak] {
            if (const auto self = weak.lock()) self->showMainWindow(MainWindowOpenSource::application);
        });
        spawn(runDelayedMainWindowShow(weak, *startupClock_, secondMainWindowShowDelay));
    }

    if (removeLegacyLaunchAgent) removeLegacyLaunchAgent();

    // A user launch is ready when its window first shows.
    if (loginItemLaunch) captureAppReadyIfNeeded(KorvelPerformanceOutcome::succeeded);
}

asio::awaitable<void> AppDelegate::runDelayedMainWindowShow(std::weak_ptr<AppDelegate> weak, Clock& clock,
                                                            Duration delay) {
    // A cancellation during the delay drops the second show.
    try {
        co_await sleepFor(clock, delay);
    } catch (const CancellationError&) {
        co_return;
    }
    if (const auto self = weak.lock()) self->showMainWindow(MainWindowOpenSource::application);
    co_return;
}

void AppDelegate::observeObservabilityPreferences() {
    if (!appState_) return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The notice version is not watched: it reaches the client with the next switch change.
    observabilityPreferencesObservation_ = appState_->settings()->observe([weak](SettingsModel::Field field) {
        if (!isConsentField(field)) return;
        const auto self = weak.lock();
        if (!self) return;
        self->observabilityPreferencesObservation_.reset();
        self->spawn(runObservabilityPreferencesUpdate(weak));
    });
}

// Reading the settings only when this runs picks up the latest consent values, including changes
// made after the observation was dropped.
asio::awaitable<void> AppDelegate::runObservabilityPreferencesUpdate(std::weak_ptr<AppDelegate> weak) {
    const auto self = weak.lock();
    if (!self || !self->appState_) co_return;
    self->observability_->updatePreferences(observabilityPreferences(*self->appState_->settings()));
    self->observeObservabilityPreferences();
    co_return;
}

void AppDelegate::observePresentationSettings() {
    if (!appState_) return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    presentationSettingsObservation_ = appState_->settings()->observe([weak](SettingsModel::Field field) {
        if (!isPresentationField(field)) return;
        const auto self = weak.lock();
        if (!self) return;
        self->presentationSettingsObservation_.reset();
        self->spawn(runPresentationSettingsUpdate(weak));
    });
}

// Presentation is applied with activation and the status item refreshed before observing again.
asio::awaitable<void> AppDelegate::runPresentationSettingsUpdate(std::weak_ptr<AppDelegate> weak) {
    const auto self = weak.lock();
    if (!self) co_return;
    self->applyPresentationSettings(true);
    self->updateStatusItem();
    self->observePresentationSettings();
    co_return;
}

// Takes effect once per delegate; later calls return at once, whatever outcome they carry. The
// startup span, if open, is finished with the given outcome and cleared, and the event reports
// milliseconds since startup.
void AppDelegate::captureAppReadyIfNeeded(KorvelPerformanceOutcome outcome) {
    if (didCaptureAppReady_) return;
    changes_.assign(didCaptureAppReady_, true, Field::didCaptureAppReady);
    if (const auto span = appStartupSpan_) {
        observability_->finishSpan(*span, outcome);
        setAppStartupSpan(std::nullopt);
    }
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(millisecondsSinceStartup())},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(std::string(rawValue(outcome)))},
    };
    const auto event = KorvelAnalyticsEventName::appReady;
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

// Reached from the posted and delayed launch requests, openSettings and a secondary instance; only
// the first call records mainWindowOpened with its source, while every call presents the window.
void AppDelegate::showMainWindow(MainWindowOpenSource source) {
    if (!didCaptureMainWindowOpened_) {
        changes_.assign(didCaptureMainWindowOpened_, true, Field::didCaptureMainWindowOpened);
        captureLaunchEvent(KorvelAnalyticsEventName::mainWindowOpened, KorvelAnalyticsProperty::source,
                           rawValue(source));
    }
    if (shell_) shell_->presentMainWindow();
    captureAppReadyIfNeeded(KorvelPerformanceOutcome::succeeded);
}

void AppDelegate::applyPresentationSettings(bool activateOnChange) {
    if (shell_ && appState_) shell_->applyPresentationSettings(activateOnChange);
}

void AppDelegate::updateStatusItem() {
    if (shell_ && appState_) shell_->updateStatusItem();
}

// Each applied snapshot feeds readiness tracking, then the low-battery check, then the status
// item.
void AppDelegate::handleSnapshotApplied() {
    recordDeviceObservation();
    presentLowBatteryNotificationIfNeeded();
    updateStatusItem();
}

void AppDelegate::openDashboardFromSecondaryInstance() { showMainWindow(MainWindowOpenSource::application); }

void AppDelegate::setShowOnboarding(bool show) { changes_.assign(showOnboarding_, show, Field::showOnboarding); }

void AppDelegate::setAppStartupSpan(std::optional<KorvelPerformanceSpan> span) {
    changes_.assign(appStartupSpan_, std::move(span), Field::appStartupSpan);
}

void AppDelegate::captureLaunchEvent(KorvelAnalyticsEventName event, KorvelAnalyticsProperty property,
                                     std::string_view value) {
    const KorvelAnalyticsProperties properties{{property, KorvelAnalyticsValue::category(std::string(value))}};
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

} // namespace korvel

/*
 * Builds the status item's text and image from the device model and settings, routes clicks on the
 * item to the status menu, the popover or the main window, and serves the menu's commands:
 * reporting an issue, revealing the running app and opening the latest download. State is written
 * through changes_.assign under a Field tag. Optional hooks such as showStatusMenu, openURL,
 * makeIssueReportURL and revealRunningApplication are checked before each call, so an unset hook
 * means no action or a fallback. Opening a download also starts an update check whose span and
 * completion event are finished later by a coroutine that holds the delegate weakly.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/MenuBarPopoverControlling.h"
#include "Korvel/shell/MenuBarStatusObserver.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/shell/UpdateCheckTelemetry.h"
#include "Korvel/shell/UpdaterService.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/KorvelAnalyticsPropertiesBuilder.h"
#include "KorvelObservability/ObservabilityClient.h"

#include <chrono>

namespace korvel {

namespace {

// Splits a built analytics event into its name and properties, the two arguments the observability
// client takes.
void captureStatusItemEvent(ObservabilityClient& observability, const KorvelAnalyticsEvent& event) {
    observability.capture(event.name(), event.properties());
}

} // namespace

void AppDelegate::setStatusItemImageKey(std::optional<std::string> key) {
    changes_.assign(statusItemImageKey_, std::move(key), Field::statusItemImageKey);
}

void AppDelegate::setMenuBarPopover(std::shared_ptr<MenuBarPopoverControlling> popover) {
    changes_.assign(menuBarPopover_, std::move(popover), Field::menuBarPopover);
}

// Without application state no observer is made. The callback holds the delegate weakly, so the
// observer does not keep it alive, and the callback does nothing once the delegate is gone.
void AppDelegate::startMenuBarStatusObserver() {
    if (!appState_) return;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto observer = MenuBarStatusObserver::make(appState_->device(), mainExecutor_, [weak] {
        if (const auto self = weak.lock()) self->updateStatusItem();
    });
    changes_.assign(menuBarStatusObserver_, std::move(observer), Field::menuBarStatusObserver);
}

// Returns nullopt without application state. imageNeedsRebuild compares the freshly derived key
// with the stored one, so it stays true on every call until the new key is stored through
// setStatusItemImageKey.
std::optional<AppDelegate::StatusItemContent> AppDelegate::statusItemContent() const {
    if (!appState_) return std::nullopt;
    const auto values = MenuBarStatusValues::from(*appState_->device());
    StatusItemContent content;
    content.strings = menuBarStatusStrings(values, appState_->settings()->menuBarDisplay());
    content.imageKey = menuBarImageKey(values.batteryPercent);
    content.imageNeedsRebuild = statusItemImageKey_ != content.imageKey;
    content.batteryPercent = values.batteryPercent;
    return content;
}

void AppDelegate::handleStatusItemClick(StatusItemClick click) {
    // A right click only opens the status menu, and only when that hook is set; it never toggles
    // the popover.
    if (click == StatusItemClick::right) {
        if (showStatusMenu) showStatusMenu();
        return;
    }
    if (menuBarPopover_) {
        // menu_bar_opened is captured only when the popover is about to open, and at most once,
        // because the flag is set first and is not cleared here.
        if (!menuBarPopover_->isShown() && !didCaptureMenuBarOpened_) {
            changes_.assign(didCaptureMenuBarOpened_, true, Field::didCaptureMenuBarOpened);
            captureStatusItemEvent(*observability_, KorvelAnalyticsPropertiesBuilder()
                                                        .category(KorvelAnalyticsProperty::source, "status_item")
                                                        .event(KorvelAnalyticsEventName::menuBarOpened));
        }
        menuBarPopover_->toggle();
        return;
    }
    // Without a popover, a left click falls back to the main window and names the status item as
    // its source.
    showMainWindow(MainWindowOpenSource::statusItem);
}

// Both events are captured before the URL is built, so they are recorded even when no openURL hook
// is set to open it.
void AppDelegate::reportIssue() {
    captureStatusItemEvent(*observability_, KorvelAnalyticsPropertiesBuilder()
                                                .category(KorvelAnalyticsProperty::source, "menu_bar")
                                                .category(KorvelAnalyticsProperty::outcome, "generated_locally")
                                                .event(KorvelAnalyticsEventName::supportReportGenerated));
    captureStatusItemEvent(*observability_, KorvelAnalyticsPropertiesBuilder()
                                                .category(KorvelAnalyticsProperty::source, "menu_bar")
                                                .category(KorvelAnalyticsProperty::outcome, "opened")
                                                .event(KorvelAnalyticsEventName::supportIssueOpened));
    std::string url;
    // The URL comes from the injected hook when there is one. Otherwise it is a report built from
    // the device model and runtime devices, with input monitoring reported as unknown. Without
    // application state, it is a plain support mail URL.
    if (makeIssueReportURL) {
        url = makeIssueReportURL();
    } else if (appState_) {
        // The program sets the report with the permission states it can ask; this one knows neither.
        const auto trust = appState_->isAccessibilityTrusted() ? AccessibilityPermissions::TrustState::granted
                                                               : AccessibilityPermissions::TrustState::denied;
        url = SupportDiagnostics::makeIssueReport(
            *appState_->device(), appState_->deviceRuntime()->devices(), std::nullopt,
            SupportDiagnostics::currentHost(HIDPermissions::InputMonitoringState::unknown, trust, {}));
    } else {
        url = SupportDiagnostics::supportMailURL(SupportDiagnostics::supportAddress());
    }
    // Whether a mail program took the draft is not known here.
    if (openURL) openURL(url);
}

void AppDelegate::showRunningAppInFileManager() {
    if (revealRunningApplication) revealRunningApplication();
}

// Without an updater, nothing is opened or recorded. An openURL hook takes precedence over the
// updater opening its own download page.
void AppDelegate::openLatestDownload() {
    if (!updaterService_) return;
    if (openURL) {
        openURL(updaterService_->downloadURL());
    } else {
        updaterService_->openDownloadPage();
    }
    captureStatusItemEvent(*observability_, UpdateCheckTelemetry::downloadOpenedEvent());
    // The start time is taken before the span opens, so the reported elapsed time covers the whole
    // check.
    const Instant startedAt = startupClock_->now();
    const auto span = observability_->startSpan(KorvelPerformanceOperation::updateCheck);
    auto version = UpdateCheckTelemetry::runningVersion(observabilityBundle());
    spawn(runUpdateCheck(weak_from_this(), updaterService_, std::move(version), span, startedAt));
}

// The check result is awaited first. If the delegate is gone by then, the span is never finished
// and no completion event is sent. Elapsed time is measured on startupClock_ in nanoseconds.
asio::awaitable<void> AppDelegate::runUpdateCheck(std::weak_ptr<AppDelegate> weak,
                                                  std::shared_ptr<UpdaterService> service, std::string version,
                                                  KorvelPerformanceSpan span, Instant startedAt) {
    const auto result = co_await service->checkForUpdate(std::move(version));
    const auto self = weak.lock();
    if (!self) co_return;
    self->observability_->finishSpan(span, UpdateCheckTelemetry::spanOutcome(result));
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(self->startupClock_->now() - startedAt);
    captureStatusItemEvent(*self->observability_, UpdateCheckTelemetry::checkCompletedEvent(result, elapsed));
    co_return;
}

} // namespace korvel

/*
 * Fills a PageSystemServices table with Linux implementations, each a callable that the pages
 * invoke later. Most entries are lambdas that capture shared pieces: the HID access checker,
 * mainExecutor, the openURL function, a shared desktop-entry name index, and a host lambda that
 * reads permissions each time it runs. The static helpers copyToPasteboard and applicationPath are
 * stored directly and are also called inside other entries.
 */
#include "Korvel/app/LinuxPageSystemServices.h"

#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/SystemLaunchAtLoginService.h"
#include "hid/HIDPermissions.h"
#include "hid/UdevRule.h"
#include "platform/foreground/DesktopEntryApplicationNames.h"
#include "platform/foreground/XcbClientApplications.h"
#include "platform/urls/FileManagerReveal.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace korvel {

PageSystemServices LinuxPageSystemServices::make(asio::any_io_executor mainExecutor,
                                                 std::shared_ptr<HIDAccessChecking> inputMonitoringAccess,
                                                 std::function<AccessibilityPermissions::TrustState()> accessibility,
                                                 std::function<void(const std::string& url)> openURL) {
    PageSystemServices services;
    // The shared_ptr is copied, so the checker outlives make(). It is dereferenced without a
    // check, so callers must pass a non-null one.
    services.inputMonitoringState = [access = inputMonitoringAccess] {
        return HIDPermissions::inputMonitoringState(*access);
    };
    services.udevRuleInstalled = [] { return UdevRule::isInstalledIn(UdevRule::ruleFolders()); };
    services.requestInputMonitoring = [access = inputMonitoringAccess] {
        return HIDPermissions::requestInputMonitoring(*access);
    };
    services.openInputMonitoringSettings = [] { showInputMonitoringSettings(QApplication::activeWindow()); };
    // openURL is moved into the table first, so the later lambdas copy services.openURL and never
    // the moved-from parameter.
    services.openURL = std::move(openURL);
    // The login items are the autostart folder, shown as the desktop shows a file:// address.
    // It only opens the folder: no change of the entry runs on either executor.
    services.openLoginItemsSettings = [openURL = services.openURL, mainExecutor] {
        const auto folder = SystemLaunchAtLoginService::autostartFolderFromEnvironment();
        // When the environment names no autostart folder, nothing is opened.
        if (!folder) return;
        SystemLaunchAtLoginService(*folder, applicationPath(), openURL, mainExecutor, mainExecutor)
            .openSystemSettingsLoginItems();
    };
    services.copyToPasteboard = &LinuxPageSystemServices::copyToPasteboard;
    services.applicationPath = &LinuxPageSystemServices::applicationPath;
    services.runningApplicationIDs = [] {
        // When DISPLAY is unset, nullopt is passed and sessionApplicationIDs decides which display
        // to use.
        const char* display = std::getenv("DISPLAY");
        return XcbClientApplications::sessionApplicationIDs(display ? std::optional<std::string>(display)
                                                                    : std::nullopt);
    };
    // One index of the desktop entries for the program's pages, read again when a folder changes.
    services.applicationDisplayName =
        [names = std::make_shared<DesktopEntryApplicationNames>(DesktopEntryApplicationNames::forSession())](
            const std::string& applicationID) { return names->name(applicationID).value_or(applicationID); };
    services.showInFileManager = [mainExecutor, openFolder = services.openURL] {
        // applicationPath() runs on each call, so the reveal always uses the current program path;
        // that path is empty if it cannot be read.
        revealInFileManager(mainExecutor, applicationPath(), openFolder);
    };
    // Both report entries copy this lambda, so each report asks for both permission states and the
    // program path when it is made. A null accessibility function counts as denied.
    const auto host = [access = inputMonitoringAccess, accessibility = std::move(accessibility)] {
        return SupportDiagnostics::currentHost(
            HIDPermissions::inputMonitoringState(*access),
            accessibility ? accessibility() : AccessibilityPermissions::TrustState::denied, applicationPath());
    };
    // Every kept telemetry sample: the copied list has no length limit, unlike the mail.
    services.diagnosticsText = [host](const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                                      const std::optional<std::string>& runtimeMessage) {
        return SupportDiagnostics::diagnosticsText(device, devices, runtimeMessage, std::nullopt, host());
    };
    services.issueReportURL = [host](const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                                     const std::optional<std::string>& runtimeMessage) {
        return SupportDiagnostics::makeIssueReport(device, devices, runtimeMessage, host());
    };
    return services;
}

bool LinuxPageSystemServices::copyToPasteboard(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const auto written = QString::fromStdString(text);
    // Clearing first makes sure that a text read back afterwards comes from this write and not
    // from earlier content.
    clipboard->clear();
    clipboard->setText(written);
    const auto* content = clipboard->mimeData();
    if (!content || !content->hasText()) return false;
    // The comparison is between QStrings, so the text must come back unchanged after its UTF-8
    // round trip.
    return content->text() == written;
}

std::string LinuxPageSystemServices::applicationPath() {
    std::error_code unknown;
    // The error_code overload does not throw; any failure gives an empty string.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    return unknown ? std::string() : program.string();
}

} // namespace korvel

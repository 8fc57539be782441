#pragma once

#include "KorvelServices/DeviceInfo.h"
#include "hid/HIDPermissions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class AppState;
class Clock;
class DeviceModel;

// What the main window's pages take besides the application state: the desktop's operations and
// the clock their debounce and feedback timers sleep on. Every operation is set by the program
// (main.cpp) and by the tests; pages call them on the main thread.
struct PageSystemServices {
    // The Input Monitoring state, asked afresh on every call (the hidraw nodes' access).
    std::function<HIDPermissions::InputMonitoringState()> inputMonitoringState;
    // Whether Korvel's udev rule is installed (its file in a udev rule folder), looked up afresh on
    // every call: with access unknown (no Logitech node to check) it tells a missing device from a
    // missing rule.
    std::function<bool()> udevRuleInstalled;
    // Asks for Input Monitoring; the pages ignore the answer and then open its settings.
    std::function<bool()> requestInputMonitoring;
    // Shows where and how Input Monitoring is given (the udev rule on Linux).
    std::function<void()> openInputMonitoringSettings;
    // Hands a URL to the desktop (web pages, mail drafts).
    std::function<void(const std::string& url)> openURL;
    // Puts a text on the clipboard; true when it reads back.
    std::function<bool(const std::string& text)> copyToPasteboard;
    // The file-system path of the running program.
    std::function<std::string()> applicationPath;
    // Shows the running program selected in the file manager (its folder when none can select).
    std::function<void()> showInFileManager;
    // Shows where the login items are kept (the autostart folder on Linux).
    std::function<void()> openLoginItemsSettings;
    // The ids of the applications that have a window now, as the foreground observer reports them.
    std::function<std::vector<std::string>()> runningApplicationIDs;
    // The name a user knows an application id by; the id itself when nothing names it.
    std::function<std::string(const std::string& applicationID)> applicationDisplayName;

    // The support report of the device state: the diagnostics list (every kept telemetry sample)
    // and the mail-draft URL of an issue report, each given the runtime message.
    using SupportText = std::function<std::string(const DeviceModel& device, const std::vector<DeviceInfo>& devices,
                                                  const std::optional<std::string>& runtimeMessage)>;
    SupportText diagnosticsText;
    SupportText issueReportURL;
};

struct PageEnvironment {
    std::shared_ptr<AppState> appState;
    PageSystemServices system;
    // The continuous clock in the program, a virtual one in tests; outlives the pages.
    Clock* clock = nullptr;
};

} // namespace korvel

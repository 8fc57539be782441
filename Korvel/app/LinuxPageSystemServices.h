#pragma once

#include "Korvel/pages/PageEnvironment.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace korvel {

class HIDAccessChecking;

// The desktop operations of the main window's pages on Linux. Main thread only.
struct LinuxPageSystemServices {
    // Input Monitoring is access to the devices `inputMonitoringAccess` answers for (the Logitech
    // hidraw nodes, or the simulated devices); its settings are the window that names the udev
    // rule, which is looked for in udev's rule folders and the install prefix's. URLs go to
    // `openURL`, and so does the program's folder when no file manager takes the
    // request to show the program selected, which is served on `mainExecutor`. The running
    // applications are those of the X display's client windows, named as the foreground observer
    // names them; their display names come from the session's desktop entries. The diagnostics
    // list and the issue report are the support report of this program and host, with both
    // permission states asked afresh (`accessibility` answers for event posting).
    static PageSystemServices make(asio::any_io_executor mainExecutor,
                                   std::shared_ptr<HIDAccessChecking> inputMonitoringAccess,
                                   std::function<AccessibilityPermissions::TrustState()> accessibility,
                                   std::function<void(const std::string& url)> openURL);

    // Replaces the clipboard's content with `text` and reads it back: true only when the clipboard
    // then holds exactly that text (another program may take it over at once).
    static bool copyToPasteboard(const std::string& text);

    // The running program's file (/proc/self/exe resolved); empty when the system does not say.
    static std::string applicationPath();
};

} // namespace korvel

#pragma once

#include "Korvel/PageEnvironment.h"

#include <functional>
#include <memory>
#include <string>

namespace korvel {

class HIDAccessChecking;

// The desktop operations of the main window's pages on Linux. Main thread only.
struct LinuxPageSystemServices {
    // Input Monitoring is access to the devices `inputMonitoringAccess` answers for (the Logitech
    // hidraw nodes, or the simulated devices); its settings are the window that names the udev
    // rule. URLs go to `openURL`. The issue report is the status menu's mail draft to
    // `supportAddress`; the diagnostics list is not made here and stays unset.
    static PageSystemServices make(std::shared_ptr<HIDAccessChecking> inputMonitoringAccess,
                                   std::function<void(const std::string& url)> openURL, std::string supportAddress);

    // Replaces the clipboard's content with `text` and reads it back: true only when the clipboard
    // then holds exactly that text (another program may take it over at once).
    static bool copyToPasteboard(const std::string& text);

    // The running program's file (/proc/self/exe resolved); empty when the system does not say.
    static std::string applicationPath();
};

} // namespace korvel

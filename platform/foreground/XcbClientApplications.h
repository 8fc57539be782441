#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The applications that have a top-level window now, as an EWMH window manager lists the client
// windows (_NET_CLIENT_LIST) and as the active window's monitor names them: the profiles page
// offers them for a binding. Each call opens its own short connection and waits for the server.
struct XcbClientApplications {
    // Each named application once, in the window manager's order; windows that name nothing are
    // left out. Empty when no window manager lists its clients. Throws
    // ActiveWindowUnavailableError when the display cannot be reached.
    static std::vector<std::string> applicationIDs(const std::string& displayName);

    // The same on the display that DISPLAY names (its value given); empty where there is no X
    // display to ask (no DISPLAY, as in a Wayland session without X, or a refused connection).
    static std::vector<std::string> sessionApplicationIDs(const std::optional<std::string>& display);
};

} // namespace korvel

#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Names the application of a top-level window over an xcb connection, as WindowApplicationID
// rules: asks the window's four naming properties, and reads the replies. Shared by the active
// window's monitor and the list of client windows, so both name an application the same way.
struct XcbWindowApplicationNaming {
    struct Free {
        void operator()(void* pointer) const { std::free(pointer); }
    };
    using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, Free>;

    // The atoms the properties need, interned by the caller (see atomNames), and this machine's name.
    xcb_connection_t* connection = nullptr;
    xcb_atom_t gtkApplicationIDAtom = XCB_NONE;
    xcb_atom_t processIDAtom = XCB_NONE;
    std::string hostName;

    // The names of the atoms above, in their order.
    static constexpr const char* gtkApplicationIDAtomName = "_GTK_APPLICATION_ID";
    static constexpr const char* processIDAtomName = "_NET_WM_PID";

    // This machine's name, for the client-machine check.
    static std::string localHostName();

    // Sends the four property requests of `window`; their replies are read in this order.
    std::vector<xcb_get_property_cookie_t> ask(xcb_window_t window) const;
    // The application the replies name: an empty id when nothing names it; none when the window is
    // gone (a property answered with an error).
    std::optional<std::optional<std::string>> applicationID(const std::vector<PropertyReply>& replies) const;
    // The text of a STRING (ISO 8859-1) or UTF-8 property; none for another format or no property.
    static std::optional<std::string> text(const xcb_get_property_reply_t* reply);
};

} // namespace korvel

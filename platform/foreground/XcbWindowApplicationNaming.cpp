/*
 * Asks an X window for four naming properties and turns the replies into one application id. ask()
 * sends the requests in the order of WindowNamingProperty, and applicationID() reads the replies
 * back by those same indexes, so the two orders must stay in step. Text goes through text(), which
 * accepts only 8-bit data. The process id becomes an executable path only when the client runs on
 * this machine, and WindowApplicationID::resolve picks the final name.
 */
#include "platform/foreground/XcbWindowApplicationNaming.h"

#include "platform/foreground/WindowApplicationID.h"

#include <climits>
#include <string_view>
#include <unistd.h>

namespace korvel {

namespace {

// 1 KiB of text: more than any application id or class needs.
constexpr uint32_t windowNamingTextLongs = 256;

// Indexes into the reply vector; windowNamingPropertyCount is the exact size applicationID()
// requires.
enum WindowNamingProperty { gtkApplicationID, wmClass, processID, clientMachine, windowNamingPropertyCount };

} // namespace

std::string XcbWindowApplicationNaming::localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated name still
    // ends in a terminator; a failed call yields an empty name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::vector<xcb_get_property_cookie_t> XcbWindowApplicationNaming::ask(xcb_window_t window) const {
    return {
        xcb_get_property(connection, 0, window, gtkApplicationIDAtom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         windowNamingTextLongs),
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, windowNamingTextLongs),
        xcb_get_property(connection, 0, window, processIDAtom, XCB_ATOM_CARDINAL, 0, 1),
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         windowNamingTextLongs)};
}

std::optional<std::string> XcbWindowApplicationNaming::text(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                 std::size_t(xcb_get_property_value_length(reply)));
    // The length comes from the reply, not from a terminator, so embedded NUL bytes such as those
    // between WM_CLASS's two strings are kept.
    if (reply->type == XCB_ATOM_STRING) return WindowApplicationID::latin1ToUTF8(value);
    return std::string(value);
}

std::optional<std::optional<std::string>>
XcbWindowApplicationNaming::applicationID(const std::vector<PropertyReply>& replies) const {
    // A missing reply means a property request failed, which is read as the window being gone, so
    // the outer optional is empty instead of holding an id.
    if (replies.size() != windowNamingPropertyCount) return std::nullopt;
    for (const auto& reply : replies) {
        if (!reply) return std::nullopt;
    }
    WindowApplicationID::Properties properties;
    properties.gtkApplicationID = text(replies[gtkApplicationID].get());
    properties.wmClass = text(replies[wmClass].get());
    const auto* pid = replies[processID].get();
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
        xcb_get_property_value_length(pid) >= int(sizeof(uint32_t))) {
        // A process id means something only on the machine that runs the client.
        const auto machine = text(replies[clientMachine].get());
        if (!machine || *machine == hostName) {
            const auto value = *static_cast<const uint32_t*>(xcb_get_property_value(pid));
            // Values above INT_MAX would not fit a positive pid_t, so a value such as 0xFFFFFFFF
            // is dropped and no path is looked up.
            if (value <= uint32_t(INT_MAX))
                properties.executablePath = WindowApplicationID::executablePath(pid_t(value));
        }
    }
    return std::optional<std::optional<std::string>>(std::in_place, WindowApplicationID::resolve(properties));
}

} // namespace korvel

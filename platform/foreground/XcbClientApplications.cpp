/*
 * Lists the application ids of the windows an EWMH window manager reports in _NET_CLIENT_LIST,
 * over one short XCB connection per call. It connects, interns the atoms, then reads the list. The
 * naming requests for all windows are sent together and their replies read in order. The
 * connection is owned by a unique_ptr with an xcb_disconnect deleter, so every return and throw
 * closes it.
 */
#include "platform/foreground/XcbClientApplications.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "platform/foreground/XcbWindowApplicationNaming.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvel {

namespace {

// Far more windows than any desktop keeps open.
constexpr uint32_t clientListLongs = 1u << 14;

// The deleter that lets unique_ptr close the connection on every exit path.
struct ClientListDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Interns one atom with a blocking round trip, giving XCB_NONE when the reply fails. Because
// only_if_exists is 0, a name the server lacks is created rather than missing.
xcb_atom_t clientListAtom(xcb_connection_t* connection, const char* name) {
    const XcbWindowApplicationNaming::Free free;
    auto* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

} // namespace

std::vector<std::string> XcbClientApplications::applicationIDs(const std::string& displayName) {
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, ClientListDisconnect> connection(
        xcb_connect(displayName.c_str(), &screenNumber));
    // xcb_connect returns an object even on failure, and the deleter disconnects it here as well.
    if (xcb_connection_has_error(connection.get())) {
        throw ActiveWindowUnavailableError("cannot connect to the X display \"" + displayName + "\"");
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int screen = 0; screen < screenNumber && roots.rem > 0; ++screen) xcb_screen_next(&roots);
    if (roots.rem <= 0) {
        throw ActiveWindowUnavailableError("the X display \"" + displayName + "\" has no screen " +
                                           std::to_string(screenNumber));
    }

    XcbWindowApplicationNaming naming;
    naming.connection = connection.get();
    naming.gtkApplicationIDAtom =
        clientListAtom(connection.get(), XcbWindowApplicationNaming::gtkApplicationIDAtomName);
    naming.processIDAtom = clientListAtom(connection.get(), XcbWindowApplicationNaming::processIDAtomName);
    naming.hostName = XcbWindowApplicationNaming::localHostName();
    const xcb_atom_t clientList = clientListAtom(connection.get(), "_NET_CLIENT_LIST");
    // Only the list's atom is checked, since without it there is nothing to ask for.
    if (clientList == XCB_NONE) {
        throw ActiveWindowUnavailableError("the X display \"" + displayName + "\" does not answer");
    }

    // The list is read up to clientListLongs (1 << 14, that is 16384) window ids; windows past
    // that are not asked.
    const XcbWindowApplicationNaming::PropertyReply listed(xcb_get_property_reply(
        connection.get(),
        xcb_get_property(connection.get(), 0, roots.data->root, clientList, XCB_ATOM_WINDOW, 0, clientListLongs),
        nullptr));
    // A missing list, a failed request, or a list of the wrong type gives no applications rather
    // than an error.
    if (!listed || listed->type != XCB_ATOM_WINDOW || listed->format != 32) return {};
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(listed.get()));
    // xcb_get_property_value_length counts bytes, so it is divided by the size of a window id. For
    // example, 12 bytes give 3 windows.
    const auto count = std::size_t(xcb_get_property_value_length(listed.get())) / sizeof(xcb_window_t);

    // Every request first, then the replies in order: one round trip for the whole list.
    std::vector<std::vector<xcb_get_property_cookie_t>> asked;
    asked.reserve(count);
    for (std::size_t index = 0; index < count; ++index) asked.push_back(naming.ask(windows[index]));
    std::vector<std::string> ids;
    for (const auto& cookies : asked) {
        std::vector<XcbWindowApplicationNaming::PropertyReply> replies;
        for (const auto cookie : cookies) {
            xcb_generic_error_t* error = nullptr;
            replies.emplace_back(xcb_get_property_reply(connection.get(), cookie, &error));
            XcbWindowApplicationNaming::Free()(error);
        }
        // An empty outer answer means the window is gone; an empty inner one means the window
        // names nothing.
        const auto id = naming.applicationID(replies);
        if (!id || !*id) continue;
        // A linear search keeps the first-seen order while dropping repeats. For example, three
        // windows named a, b, a give {a, b}.
        if (std::find(ids.begin(), ids.end(), **id) == ids.end()) ids.push_back(**id);
    }
    return ids;
}

std::vector<std::string> XcbClientApplications::sessionApplicationIDs(const std::optional<std::string>& display) {
    if (!display || display->empty()) return {};
    try {
        return applicationIDs(*display);
    } catch (const ActiveWindowUnavailableError&) {
        // Only failures to reach the display become an empty list; any other exception still
        // propagates.
        return {};
    }
}

} // namespace korvel

/*
 * Asks the window manager to add or remove _NET_WM_STATE_SKIP_TASKBAR for a window. It sends the
 * EWMH _NET_WM_STATE client message to the root window with the window's X11 id. It returns
 * without doing anything off the xcb platform, for a hidden window, or when Qt has no X11
 * connection.
 */
#include "Korvel/app/X11TaskbarEntry.h"

#include <QGuiApplication>
#include <QWidget>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace korvel {

namespace {

// This is a blocking round trip to the server, with only_if_exists set to 0 so the atom is created
// if missing. A failed reply yields XCB_ATOM_NONE. xcb allocates the reply with malloc, so it is
// released with free, which also accepts null.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

} // namespace

void setShowsInTaskbar(QWidget& window, bool shows) {
    if (QGuiApplication::platformName() != "xcb" || !window.isVisible()) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // The message goes to the root window of the connection's first screen.
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    // The request a client sends for a mapped window: the window manager owns _NET_WM_STATE.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = internAtom(connection, "_NET_WM_STATE");
    // Showing the entry means removing the skip state, so true sends 0 (remove) and false sends 1
    // (add).
    message.data.data32[0] = shows ? 0 : 1; // remove or add
    message.data.data32[1] = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    message.data.data32[3] = 1; // from a normal application
    // The window manager listens on the root window with these masks, so the event must be sent
    // with them to reach it.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // Flushing sends the request now, not at the next time Qt flushes the connection.
    xcb_flush(connection);
}

} // namespace korvel

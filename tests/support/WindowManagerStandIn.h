/*
 * Drives an X display through one xcb connection, playing the part of a window manager for tests.
 * It creates small windows under the root and sets text and process-ID properties on them. It also
 * publishes the active window and the client list on the root. xcb queues these requests. Only
 * announceActive and announceClients end with a sync, so the other setters reach the server only
 * when a later sync flushes them.
 */
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace korvel::testing {

// A client of the display that makes windows and, as a window manager would, announces the
// active one on the root window.
class WindowManagerStandIn {
public:
    // The active-window atom is interned once here, because announceActive uses it repeatedly.
    // Every other atom costs a round trip per call.
    explicit WindowManagerStandIn(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
    }
    ~WindowManagerStandIn() { xcb_disconnect(connection_); }

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }

    // The window is 10×10 at the origin, has no border and is never mapped. The id comes from the
    // client side, so it is returned before the server has seen the request.
    xcb_window_t makeWindow() {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        return window;
    }

    void destroyWindow(xcb_window_t window) { xcb_destroy_window(connection_, window); }

    // Format 8 means the length counts bytes. `type` is interned as an atom name, and the property
    // replaces any earlier value.
    void setText(xcb_window_t window, const char* property, const char* type, const std::string& value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), atom(type), 8,
                            uint32_t(value.size()), value.data());
    }

    // Format 32 with a count of 1 stores the single CARDINAL pointed to by &pid.
    void setProcessID(xcb_window_t window, uint32_t pid) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
    }

    // Replaces the root's value, and the sync means a reader querying after the return sees the
    // new window.
    void announceActive(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }

    // Lists the client windows on the root window, as _NET_CLIENT_LIST does.
    void announceClients(const std::vector<xcb_window_t>& windows) {
        // An empty vector writes a property of length zero rather than deleting it.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            uint32_t(windows.size()), windows.data());
        sync();
    }

    // Returns once the server has carried out every request sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
    // only_if_exists is 0, so the server creates the atom when it is new. A null reply, as on a
    // broken connection, yields XCB_NONE.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t activeWindow_ = XCB_NONE;
};

} // namespace korvel::testing

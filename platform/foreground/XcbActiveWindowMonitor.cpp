/*
 * Follows the root window's _NET_ACTIVE_WINDOW over one XCB connection, driven on an asio executor
 * without blocking once watching. Each PropertyNotify for that atom queues a lookup with two
 * stages: a GetProperty on the root, then the window's naming properties. Replies are polled in
 * request order, so lookups finish oldest first. process() alternates handleEvents() and
 * advanceLookups() until neither finds anything, flushes, then waits for the socket to become
 * readable again. tell() reports only changes against lastTold, which the blocking
 * activeApplication() also updates. activeApplication() also marks every pending lookup outdated.
 * Once the connection fails, nothing more is reported.
 */
#include "platform/foreground/XcbActiveWindowMonitor.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "platform/foreground/XcbWindowApplicationNaming.h"
#include "platform/log/Logger.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// A function-local static, built on first use and shared by every monitor.
const Logger& activeWindowLogger() {
    static const Logger logger("com.velkarin.korvel", "ForegroundApp");
    return logger;
}

using ActiveWindowFree = XcbWindowApplicationNaming::Free;
using ActiveWindowPropertyReply = XcbWindowApplicationNaming::PropertyReply;

// Maps the codes of xcb_connection_has_error to readable text; any other code is shown by its
// number.
std::string activeWindowConnectionErrorText(int code) {
    switch (code) {
    case XCB_CONN_ERROR: return "the connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name does not parse";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "error " + std::to_string(code);
    }
}

// What the root window says: nothing (no window manager announces one), no active window, or one.
struct ActiveWindowAnswer {
    // This stays false when the property is missing, failed, or has another type or format, which
    // all mean no window manager announces anything.
    bool announced = false;
    xcb_window_t window = XCB_NONE;
};

// A reply must be of type WINDOW with format 32 to count as announced. A value shorter than one
// window id is announced with no active window. For example, a null reply from a failed request
// gives {false, XCB_NONE}.
ActiveWindowAnswer activeWindowAnswerOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return {};
    if (xcb_get_property_value_length(reply) < int(sizeof(xcb_window_t))) return {true, XCB_NONE};
    return {true, *static_cast<const xcb_window_t*>(xcb_get_property_value(reply))};
}

} // namespace

// Owns the connection for the monitor's lifetime. The socket wraps the connection's own file
// descriptor so that asio can wait on it.
struct XcbActiveWindowMonitor::State {
    struct Lookup {
        // First the root window's answer, then the window's properties.
        bool askingWindow = false;
        // Asked before a direct question whose answer is newer: its own answer is read and dropped.
        bool outdated = false;
        // These are the request sequence numbers of the current stage. replies fills in the same
        // order, so replies.size() is the index of the next reply awaited.
        std::vector<unsigned int> sequences;
        std::vector<ActiveWindowPropertyReply> replies;
    };

    // Constructing the stream_descriptor can throw std::system_error, which connect() turns into
    // ActiveWindowUnavailableError. The atoms are filled in by connect() after construction.
    State(asio::any_io_executor executor, xcb_connection_t* connection, xcb_window_t root)
        : connection(connection),
          root(root),
          socket(std::move(executor), xcb_get_file_descriptor(connection)) {
        naming.connection = connection;
    }

    ~State() {
        // The socket belongs to the connection.
        socket.release();
        // Disconnecting closes the descriptor; release() above keeps asio from closing it a second
        // time.
        xcb_disconnect(connection);
    }

    // Asks for one 32-bit value of type WINDOW, without deleting the property. The request is only
    // queued; a flush sends it.
    xcb_get_property_cookie_t askRoot() const {
        return xcb_get_property(connection, 0, root, activeWindowAtom, XCB_ATOM_WINDOW, 0, 1);
    }

    // The cookies come in the order in which applicationOf() expects the matching replies.
    std::vector<xcb_get_property_cookie_t> askWindow(xcb_window_t window) const { return naming.ask(window); }

    // None when the window is gone (its properties answered with errors): the window manager
    // announces the next one, and "no application" would switch profiles for nothing.
    std::optional<Application> applicationOf(const std::vector<ActiveWindowPropertyReply>& replies) const {
        const auto id = naming.applicationID(replies);
        if (!id) return std::nullopt;
        return Application{*id};
    }

    // The const pointer always belongs to this State and is freed only by its destructor.
    xcb_connection_t* const connection;
    const xcb_window_t root;
    xcb_atom_t activeWindowAtom = XCB_NONE;
    XcbWindowApplicationNaming naming;
    asio::posix::stream_descriptor socket;

    // The handler replaced by each startWatching() call and cleared by stopWatching().
    ChangeHandler onChange;
    // This records whether PropertyChange is selected on the root. process() and every lookup step
    // check it, because a handler may stop the watch midway.
    bool watching = false;
    // This is true while an async_wait is pending, so that process() never stacks a second wait.
    bool waiting = false;
    // This is set once the connection has failed. After that, activeApplication() answers none and
    // process() does nothing.
    bool lost = false;
    // The last application reported or answered, compared in tell() to drop repeats.
    std::optional<Application> lastTold;
    // Pending lookups, oldest at the front, matching the order of their replies.
    std::deque<Lookup> lookups;
};

XcbActiveWindowMonitor::XcbActiveWindowMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}

XcbActiveWindowMonitor::~XcbActiveWindowMonitor() = default;

std::shared_ptr<XcbActiveWindowMonitor> XcbActiveWindowMonitor::connect(asio::any_io_executor executor,
                                                                        const std::string& displayName) {
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so that object must still be
    // disconnected.
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), &screenNumber);
    if (const int error = xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw ActiveWindowUnavailableError("cannot connect to the X display \"" + displayName +
                                           "\": " + activeWindowConnectionErrorText(error));
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks the roots to the screen that the display name chose. A number beyond the screens the
    // server has leaves rem at 0.
    for (int screen = 0; screen < screenNumber && roots.rem > 0; ++screen) xcb_screen_next(&roots);
    if (roots.rem <= 0) {
        xcb_disconnect(connection);
        throw ActiveWindowUnavailableError("the X display \"" + displayName + "\" has no screen " +
                                           std::to_string(screenNumber));
    }
    // From here on State owns the connection. A throw further down, such as the one for a missing
    // atom reply, disconnects it through State's destructor.
    std::unique_ptr<State> state;
    try {
        state = std::make_unique<State>(std::move(executor), connection, roots.data->root);
    } catch (const std::system_error& error) {
        xcb_disconnect(connection);
        throw ActiveWindowUnavailableError("cannot watch the X display \"" + displayName + "\": " + error.what());
    }

    const char* names[] = {"_NET_ACTIVE_WINDOW", XcbWindowApplicationNaming::gtkApplicationIDAtomName,
                           XcbWindowApplicationNaming::processIDAtomName};
    // Every intern request is sent before any reply is read, so all three cost one round trip.
    // Because only_if_exists is 0, the atoms are created when absent.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t index = 0; index < std::size(names); ++index) {
        cookies[index] = xcb_intern_atom(connection, 0, uint16_t(std::string_view(names[index]).size()), names[index]);
    }
    xcb_atom_t atoms[std::size(names)] = {};
    for (std::size_t index = 0; index < std::size(names); ++index) {
        std::unique_ptr<xcb_intern_atom_reply_t, ActiveWindowFree> reply(
            xcb_intern_atom_reply(connection, cookies[index], nullptr));
        if (!reply) {
            throw ActiveWindowUnavailableError("the X display \"" + displayName + "\" does not answer");
        }
        atoms[index] = reply->atom;
    }
    // The indices follow the order of names above.
    state->activeWindowAtom = atoms[0];
    state->naming.gtkApplicationIDAtom = atoms[1];
    state->naming.processIDAtom = atoms[2];
    state->naming.hostName = XcbWindowApplicationNaming::localHostName();
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<XcbActiveWindowMonitor>(new XcbActiveWindowMonitor(std::move(state)));
}

std::shared_ptr<XcbActiveWindowMonitor>
XcbActiveWindowMonitor::connectToSessionDisplay(asio::any_io_executor executor,
                                                const std::optional<std::string>& display,
                                                const std::optional<std::string>& waylandDisplay) {
    // For example, with WAYLAND_DISPLAY set and DISPLAY empty, the message is the Wayland reason
    // plus " and this one has no X display". A failed connection adds ", and " and the
    // connection's own text. Without Wayland, the connection's error passes through unchanged.
    const bool wayland = waylandDisplay && !waylandDisplay->empty();
    constexpr const char* waylandReason = "a Wayland session offers no portable way to learn the active window";
    if (!display || display->empty()) {
        throw ActiveWindowUnavailableError(wayland ? std::string(waylandReason) + " and this one has no X display"
                                                   : std::string("no X display: DISPLAY is not set"));
    }
    try {
        return connect(std::move(executor), *display);
    } catch (const ActiveWindowUnavailableError& error) {
        if (!wayland) throw;
        throw ActiveWindowUnavailableError(std::string(waylandReason) + ", and " + error.what());
    }
}

// Blocks on the server twice: once for the root and once for the window's properties.
std::optional<ActiveWindowWatching::Application> XcbActiveWindowMonitor::activeApplication() {
    auto& state = *state_;
    if (state.lost || xcb_connection_has_error(state.connection)) return std::nullopt;
    const ActiveWindowPropertyReply root(xcb_get_property_reply(state.connection, state.askRoot(), nullptr));
    const auto answer = activeWindowAnswerOf(root.get());
    std::optional<Application> application;
    // Announced with no window gives an empty Application. Not announced leaves the result none,
    // and lastTold untouched.
    if (answer.announced && answer.window == XCB_NONE) {
        application = Application{};
    } else if (answer.announced) {
        std::vector<ActiveWindowPropertyReply> replies;
        for (const auto cookie : state.askWindow(answer.window)) {
            xcb_generic_error_t* error = nullptr;
            // Errors are freed and a null reply is kept, so that each reply stays at its cookie's
            // position.
            replies.emplace_back(xcb_get_property_reply(state.connection, cookie, &error));
            std::free(error);
        }
        application = state.applicationOf(replies);
    }
    // Recording the answer keeps the event of the same change from being told again afterwards.
    if (application) state.lastTold = application;
    // A lookup still on its way asked before this question did: telling its answer now would
    // report an older window as the newest change.
    for (auto& lookup : state.lookups) lookup.outdated = true;
    // Waiting for these replies may have read events and replies that the socket no longer shows.
    scheduleProcessing();
    return application;
}

// The handler is replaced even when already watching; the event mask is set on the root only once.
void XcbActiveWindowMonitor::startWatching(ChangeHandler onChange) {
    auto& state = *state_;
    state.onChange = std::move(onChange);
    if (state.watching) return;
    state.watching = true;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(state.connection, state.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(state.connection);
    scheduleProcessing();
}

void XcbActiveWindowMonitor::stopWatching() {
    auto& state = *state_;
    if (!state.watching) return;
    state.watching = false;
    state.onChange = nullptr;
    const uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(state.connection, state.root, XCB_CW_EVENT_MASK, &mask);
    for (const auto& lookup : state.lookups) {
        // Requests whose replies were not read yet, from index replies.size() onward, are
        // discarded so that XCB drops those replies when they come.
        for (std::size_t index = lookup.replies.size(); index < lookup.sequences.size(); ++index) {
            xcb_discard_reply(state.connection, lookup.sequences[index]);
        }
    }
    state.lookups.clear();
    xcb_flush(state.connection);
    // The cancelled wait still runs its handler, which clears waiting and calls process().
    // process() then returns because watching is false.
    state.socket.cancel();
}

// Posted rather than called, so process() never runs inside the caller. This matters for a handler
// or activeApplication(). The weak pointer makes the post do nothing once the monitor is gone.
void XcbActiveWindowMonitor::scheduleProcessing() {
    if (!state_->watching) return;
    asio::post(state_->socket.get_executor(), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->process();
    });
}

void XcbActiveWindowMonitor::process() {
    // A handler may drop the last other owner.
    const auto keepAlive = shared_from_this();
    auto& state = *state_;
    if (!state.watching || state.lost) return;
    // Both read the socket into the connection's queues, so stop only when neither found anything.
    bool progressed = true;
    // The watching check comes first because a handler told from advanceLookups() may have stopped
    // the watch.
    while (state.watching && progressed) {
        const bool handled = handleEvents();
        const bool advanced = advanceLookups();
        progressed = handled || advanced;
    }
    if (!state.watching) return;
    // The flush sends requests that beginLookup() queued, and its failure shows in the error check
    // that follows.
    xcb_flush(state.connection);
    if (xcb_connection_has_error(state.connection)) {
        state.lost = true;
        // Pending lookups are dropped without reading replies, since the connection can answer
        // nothing more.
        state.lookups.clear();
        // Nothing more is told: an unknown application is never reported as none.
        activeWindowLogger().error("Lost the connection to the X display; the application in front is no longer "
                                   "followed");
        return;
    }
    if (state.waiting) return;
    state.waiting = true;
    state.socket.async_wait(asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const std::error_code&) {
                                const auto self = weak.lock();
                                if (!self) return;
                                self->state_->waiting = false;
                                self->process();
                            });
}

bool XcbActiveWindowMonitor::handleEvents() {
    auto& state = *state_;
    bool handled = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(state.connection)) {
        const std::unique_ptr<xcb_generic_event_t, ActiveWindowFree> event(raw);
        handled = true;
        // The high bit marks events sent by other clients, so it is masked off before matching the
        // type. Type 0 is an error.
        const auto type = event->response_type & ~0x80;
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            // Each matching notification starts its own lookup, even when several come in a row.
            // Only changes that differ from lastTold reach the handler.
            if (notify->window == state.root && notify->atom == state.activeWindowAtom) beginLookup();
        } else if (type == 0) {
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
            activeWindowLogger().debug("The X display answered with error {}", int(error->error_code));
        }
    }
    return handled;
}

void XcbActiveWindowMonitor::beginLookup() {
    auto& state = *state_;
    if (!state.watching) return;
    State::Lookup lookup;
    // The request is only queued; process() flushes it after its loop.
    lookup.sequences.push_back(state.askRoot().sequence);
    state.lookups.push_back(std::move(lookup));
}

bool XcbActiveWindowMonitor::advanceLookups() {
    auto& state = *state_;
    bool advanced = false;
    // Replies come in the order of the requests, so only the oldest lookup can be answered first.
    while (state.watching && !state.lookups.empty()) {
        auto& lookup = state.lookups.front();
        while (lookup.replies.size() < lookup.sequences.size()) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            // A zero return means the reply has not arrived, so the lookup waits for the next time
            // the socket is readable. A failed request returns with a null reply, which is stored
            // in its place.
            if (!xcb_poll_for_reply(state.connection, lookup.sequences[lookup.replies.size()], &reply, &error)) {
                return advanced;
            }
            std::free(error);
            lookup.replies.emplace_back(static_cast<xcb_get_property_reply_t*>(reply));
            advanced = true;
        }
        if (!lookup.askingWindow) {
            const auto answer = activeWindowAnswerOf(lookup.replies.front().get());
            // A named window moves the same lookup to its second stage. continue then polls the
            // new requests at once, in case they are answered already.
            if (answer.announced && answer.window != XCB_NONE) {
                lookup.askingWindow = true;
                lookup.replies.clear();
                lookup.sequences.clear();
                for (const auto cookie : state.askWindow(answer.window)) lookup.sequences.push_back(cookie.sequence);
                xcb_flush(state.connection);
                continue;
            }
            // outdated is copied before pop_front(), which invalidates the reference.
            const bool outdated = lookup.outdated;
            state.lookups.pop_front();
            // Announced without a window tells an empty Application. Not announced tells none,
            // which tell() drops.
            if (!outdated) tell(answer.announced ? std::optional<Application>(Application{}) : std::nullopt);
            continue;
        }
        const auto application = state.applicationOf(lookup.replies);
        const bool outdated = lookup.outdated;
        state.lookups.pop_front();
        if (!outdated) tell(application);
    }
    return advanced;
}

void XcbActiveWindowMonitor::tell(const std::optional<Application>& application) {
    auto& state = *state_;
    // Without an announcement there is nothing to tell; the same application again is no change.
    if (!application || application == state.lastTold) return;
    // lastTold is updated even without a watch or a handler, so a later change is compared against
    // what the server last said.
    state.lastTold = application;
    if (!state.watching || !state.onChange) return;
    // A copy: the handler may replace itself or stop the watch.
    const auto onChange = state.onChange;
    // This is called with *application, so a lookup answered none never reaches the handler.
    onChange(*application);
}

} // namespace korvel

#pragma once

#include "platform/foreground/ActiveWindowWatching.h"

#include <asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>

namespace korvel {

// The active window as an EWMH window manager announces it: the root window's
// _NET_ACTIVE_WINDOW, watched through PropertyNotify. The connection's socket is read on the
// executor when it is readable; the lookups a change starts are answered the same way, so a
// change never blocks the executor's thread. Connecting and activeApplication() wait for the
// server. The application is named by WindowApplicationID.
class XcbActiveWindowMonitor final : public ActiveWindowWatching,
                                     public std::enable_shared_from_this<XcbActiveWindowMonitor> {
public:
    // Connects to the display as DISPLAY names it; throws ActiveWindowUnavailableError when it
    // cannot.
    static std::shared_ptr<XcbActiveWindowMonitor> connect(asio::any_io_executor executor,
                                                           const std::string& displayName);
    // The session's display, from the values of DISPLAY and WAYLAND_DISPLAY: a Wayland session
    // without an X connection, like a session without any display, throws
    // ActiveWindowUnavailableError saying so.
    static std::shared_ptr<XcbActiveWindowMonitor>
    connectToSessionDisplay(asio::any_io_executor executor, const std::optional<std::string>& display,
                            const std::optional<std::string>& waylandDisplay);
    ~XcbActiveWindowMonitor() override;

    XcbActiveWindowMonitor(const XcbActiveWindowMonitor&) = delete;
    XcbActiveWindowMonitor& operator=(const XcbActiveWindowMonitor&) = delete;

    std::optional<Application> activeApplication() override;
    void startWatching(ChangeHandler onChange) override;
    void stopWatching() override;

private:
    struct State;

    explicit XcbActiveWindowMonitor(std::unique_ptr<State> state);

    void scheduleProcessing();
    // Handles what the connection has read, then waits for the socket again while watching.
    void process();
    bool handleEvents();
    bool advanceLookups();
    void beginLookup();
    void tell(const std::optional<Application>& application);

    std::unique_ptr<State> state_;
};

} // namespace korvel

#pragma once

#include "Korvel/state/ForegroundAppObserving.h"
#include "platform/log/Logger.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace korvel {

class ActiveWindowWatching;

// The foreground-application observer on Linux: the application of the desktop's active window
// (X11's _NET_ACTIVE_WINDOW). Where the session cannot tell (Wayland, no display) it reports
// nothing at all, never "no application", which would switch the mouse to the unbound profile,
// and logs once why. Each change reaches the handler in a main-thread job of its own, which holds
// the observer weakly and calls the handler set when it runs. Main thread only.
class X11ForegroundAppObserver final : public ForegroundAppObserving,
                                       public std::enable_shared_from_this<X11ForegroundAppObserver> {
public:
    // Opens the desktop's watch on the main executor; throws ActiveWindowUnavailableError with the
    // reason when the session cannot tell its active window.
    using WatchConnector = std::function<std::shared_ptr<ActiveWindowWatching>()>;

    // The watch's changes hold the observer weakly, so it must live in a shared_ptr. Nothing
    // connects before the first start.
    static std::shared_ptr<X11ForegroundAppObserver> make(asio::any_io_executor mainExecutor, WatchConnector connect);
    // Over the session's display, as DISPLAY and WAYLAND_DISPLAY name it at the first start.
    static std::shared_ptr<X11ForegroundAppObserver> makeForSessionDisplay(asio::any_io_executor mainExecutor);
    ~X11ForegroundAppObserver() override;

    X11ForegroundAppObserver(const X11ForegroundAppObserver&) = delete;
    X11ForegroundAppObserver& operator=(const X11ForegroundAppObserver&) = delete;

    const BundleIDHandler& onBundleIDChange() const override { return onBundleIDChange_; }
    void setOnBundleIDChange(BundleIDHandler handler) override { onBundleIDChange_ = std::move(handler); }
    // Watches for changes, then reports the application in front at once (when a handler is set
    // and the desktop names one); a second start reports again but does not watch twice.
    void start() override;
    void stop() override;

    bool isObserving() const { return observing_; }

private:
    X11ForegroundAppObserver(asio::any_io_executor mainExecutor, WatchConnector connect);

    bool connectOnce();
    static void handleActivation(const std::weak_ptr<X11ForegroundAppObserver>& weak,
                                 std::optional<std::string> bundleID);

    const asio::any_io_executor mainExecutor_;
    const WatchConnector connect_;
    BundleIDHandler onBundleIDChange_;
    std::shared_ptr<ActiveWindowWatching> watch_;
    // The session cannot tell; it is not asked again.
    bool unavailable_ = false;
    bool observing_ = false;
    Logger logger_{"com.velkarin.korvel", "ForegroundApp"};
};

} // namespace korvel

/*
 * Reports the application in front to a main-thread handler and connects the desktop's watch only
 * at the first start. connectOnce opens the watch and remembers an unavailable session so it never
 * asks again. start subscribes handleActivation to the watch and then reports the current
 * application directly. handleActivation posts each later change as its own main-thread job
 * holding the observer weakly. stop only unsubscribes and keeps the watch for a later start.
 */
#include "Korvel/state/X11ForegroundAppObserver.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "platform/foreground/ActiveWindowWatching.h"
#include "platform/foreground/XcbActiveWindowMonitor.h"

#include <asio/post.hpp>

#include <cstdlib>
#include <utility>

namespace korvel {

namespace {

// Nothing when the variable is unset; a variable that is set but empty gives an empty string, not
// nothing.
std::optional<std::string> foregroundObserverEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

} // namespace

X11ForegroundAppObserver::X11ForegroundAppObserver(asio::any_io_executor mainExecutor, WatchConnector connect)
    : mainExecutor_(std::move(mainExecutor)),
      connect_(std::move(connect)) {}

std::shared_ptr<X11ForegroundAppObserver> X11ForegroundAppObserver::make(asio::any_io_executor mainExecutor,
                                                                         WatchConnector connect) {
    return std::shared_ptr<X11ForegroundAppObserver>(
        new X11ForegroundAppObserver(std::move(mainExecutor), std::move(connect)));
}

std::shared_ptr<X11ForegroundAppObserver>
X11ForegroundAppObserver::makeForSessionDisplay(asio::any_io_executor mainExecutor) {
    auto connect = [executor = mainExecutor]() -> std::shared_ptr<ActiveWindowWatching> {
        return XcbActiveWindowMonitor::connectToSessionDisplay(executor, foregroundObserverEnvironment("DISPLAY"),
                                                               foregroundObserverEnvironment("WAYLAND_DISPLAY"));
    };
    return make(std::move(mainExecutor), std::move(connect));
}

X11ForegroundAppObserver::~X11ForegroundAppObserver() { stop(); }

void X11ForegroundAppObserver::start() {
    // When the session cannot tell its active window, start does nothing and observing_ stays
    // false, so stop does nothing either.
    if (!connectOnce()) return;
    // Watching first: a change between the query and the subscription would otherwise be lost.
    if (!observing_) {
        observing_ = true;
        watch_->startWatching([weak = weak_from_this()](const ActiveWindowWatching::Application& application) {
            handleActivation(weak, application.id);
        });
    }
    if (!onBundleIDChange_) return;
    // Unknown (no window manager announces an active window) is not reported as none.
    if (const auto current = watch_->activeApplication()) {
        // A copy: the handler may replace itself.
        const auto handler = onBundleIDChange_;
        handler(current->id);
    }
}

void X11ForegroundAppObserver::stop() {
    if (!observing_) return;
    observing_ = false;
    watch_->stopWatching();
}

bool X11ForegroundAppObserver::connectOnce() {
    // An open watch is reused and an unavailable session is not retried; only
    // ActiveWindowUnavailableError is caught, so any other exception from the connector leaves
    // start and the next start tries again.
    if (watch_) return true;
    if (unavailable_) return false;
    try {
        watch_ = connect_();
    } catch (const ActiveWindowUnavailableError& error) {
        unavailable_ = true;
        logger_.notice("Cannot tell which application is in front ({}); profiles do not follow it", error.what());
        return false;
    }
    return true;
}

void X11ForegroundAppObserver::handleActivation(const std::weak_ptr<X11ForegroundAppObserver>& weak,
                                                std::optional<std::string> bundleID) {
    const auto self = weak.lock();
    // A change that arrives once the observer is gone is dropped here, before anything is posted.
    if (!self) return;
    // After the watch's own turn, once per change; the handler set by then is the one called.
    asio::post(self->mainExecutor_, [weak, bundleID = std::move(bundleID)] {
        const auto observer = weak.lock();
        // Checked again when the job runs: the observer may have been released, or its handler
        // cleared, since the post.
        if (!observer || !observer->onBundleIDChange_) return;
        const auto handler = observer->onBundleIDChange_;
        handler(bundleID);
    });
}

} // namespace korvel

#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>

namespace korvel {

// Tells the application that the system resumed from sleep, so it can bring its devices back.
// One observation at a time; start and stop are called on the main thread.
class SystemWakeObserving {
public:
    using WakeHandler = std::function<void()>;

    virtual ~SystemWakeObserving() = default;

    // From now until stop(), calls `onWake` on `executor` once for every resume from sleep, never
    // from within this call. Returns once the observation is in place: true, or false when the
    // system cannot report wakes (the reason is logged once; no wake is then reported). Starting
    // again ends the earlier observation first.
    virtual asio::awaitable<bool> start(asio::any_io_executor executor, WakeHandler onWake) = 0;

    // Ends the observation; harmless when none runs and when called again. Called on the thread
    // of the executor given to start(): no wake handler runs after it returns, not even one of a
    // wake already posted.
    virtual void stop() = 0;
};

} // namespace korvel

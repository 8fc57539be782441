#pragma once

#include <functional>

namespace korvel {

// Calls `onWake` on the main thread after each resume from sleep. Main thread only.
class SystemPowerObserving {
public:
    using WakeHandler = std::function<void()>;

    virtual ~SystemPowerObserving() = default;

    // Empty when unset.
    virtual const WakeHandler& onWake() const = 0;
    virtual void setOnWake(WakeHandler handler) = 0;
    // Starting twice observes once; stop is harmless when stopped.
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace korvel

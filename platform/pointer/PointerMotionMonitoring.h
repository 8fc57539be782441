#pragma once

#include <functional>
#include <memory>

namespace korvel {

// The system's stream of relative pointer motion (plain moves and drags alike), as monitors that
// each receive every delta. Main thread only.
class PointerMotionMonitoring {
public:
    // Deltas in the device's counts: x grows to the right, y downward.
    using Handler = std::function<void(double deltaX, double deltaY)>;

    // An installed monitor; dropping it removes it, after which its handler is never called.
    class Monitor {
    public:
        virtual ~Monitor() = default;
    };

    virtual ~PointerMotionMonitoring() = default;

    // Calls `handler` on the main thread with every pointer delta from now on, never from
    // within this call. None when the system cannot install a monitor (the reason is logged).
    virtual std::unique_ptr<Monitor> addMonitor(Handler handler) = 0;
};

} // namespace korvel

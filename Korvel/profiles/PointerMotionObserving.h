#pragma once

#include <functional>

namespace korvel {

// Reports every pointer delta (plain moves and drags) to `onMotion` on the main thread.
class PointerMotionObserving {
public:
    // x grows to the right, y downward.
    using MotionHandler = std::function<void(double deltaX, double deltaY)>;

    virtual ~PointerMotionObserving() = default;

    // Empty when unset.
    virtual const MotionHandler& onMotion() const = 0;
    virtual void setOnMotion(MotionHandler handler) = 0;
    // Idempotent: a started observer stays as it is.
    virtual void start() = 0;
    // Removes the monitors; `onMotion` stays set, so `start` may be called again.
    virtual void stop() = 0;
};

} // namespace korvel

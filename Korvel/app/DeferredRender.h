#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace korvel {

// A page's redraw on request: however often it is asked before the event loop turns, `render`
// runs once, on the next turn (or after the delay asked), and never once `context` is gone.
class DeferredRender {
public:
    DeferredRender(QObject* context, std::function<void()> render);

    void schedule();
    // Asked while a redraw is already pending, this changes nothing.
    void scheduleAfter(std::chrono::milliseconds delay);

private:
    void run();

    QObject* context_;
    std::function<void()> render_;
    bool pending_ = false;
};

} // namespace korvel

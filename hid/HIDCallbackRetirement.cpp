/*
 * Pairs a HID thread's shutdown with the release of a callback context, which is registered with
 * the thread at construction and dropped only after retire has stopped and waited for the loop.
 */
#include "hid/HIDCallbackRetirement.h"

namespace korvel {

HIDCallbackRetirement::HIDCallbackRetirement(std::shared_ptr<HIDThread> thread, std::shared_ptr<void> callbackContext)
    : thread_(std::move(thread)),
      callbackContext_(std::move(callbackContext)) {
    if (thread_ && callbackContext_) thread_->retainUntilExit(callbackContext_);
}

bool HIDCallbackRetirement::retire() {
    bool drained = true;
    if (thread_) {
        if (auto loop = thread_->runLoop()) {
            // The deadline is taken before stop(), so the time stop takes counts against the
            // shutdown timeout.
            const auto deadline = std::chrono::steady_clock::now() + HIDThread::shutdownTimeout;
            loop->stop();
            // A thread cannot wait for its own end, so a call from the loop's own thread reports
            // false without waiting.
            drained = loop->isCurrent() ? false : thread_->waitUntilFinished(deadline);
        }
    }
    // The context is moved out under the lock but released when `dropped` goes out of scope at
    // return, outside the lock.
    std::shared_ptr<void> dropped;
    {
        std::lock_guard lock(callbackContextLock_);
        dropped = std::move(callbackContext_);
    }
    return drained;
}

} // namespace korvel

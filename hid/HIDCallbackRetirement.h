#pragma once

#include "hid/HIDThread.h"

#include <memory>
#include <mutex>

namespace korvel {

// Retires a HID thread together with the callback context of a torn-down manager generation:
// the context stays alive until the thread has returned from its loop, so a callback already
// queued still finds it (and sees that its generation is no longer current).
class HIDCallbackRetirement {
public:
    HIDCallbackRetirement(std::shared_ptr<HIDThread> thread, std::shared_ptr<void> callbackContext);

    // Stops the loop and waits up to the shutdown timeout for the thread to end. True when it
    // ended (or there was nothing to wait for); false on time-out or when called on the HID
    // thread itself, which cannot wait for its own end.
    bool retire();

private:
    const std::shared_ptr<HIDThread> thread_;
    std::mutex callbackContextLock_;
    std::shared_ptr<void> callbackContext_;
};

} // namespace korvel

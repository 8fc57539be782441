/*
 * Holds or forwards input deliveries. The lock covers only the held list, so deliveries run
 * outside it.
 */
#include "platform/hid/SimulatedInputGate.h"

#include <utility>

namespace korvel {

void SimulatedInputGate::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void SimulatedInputGate::pass(std::function<void()> delivery) {
    {
        std::lock_guard lock(mutex_);
        if (holding_) {
            held_.push_back(std::move(delivery));
            return;
        }
    }
    // Runs unlocked, so a delivery may itself call pass or hold.
    delivery();
}

std::size_t SimulatedInputGate::release() {
    std::vector<std::function<void()>> released;
    {
        std::lock_guard lock(mutex_);
        // Anything passed while these run lands in the emptied list and waits for the next
        // release(). The gate stays holding.
        released.swap(held_);
    }
    for (auto& delivery : released) delivery();
    return released.size();
}

} // namespace korvel

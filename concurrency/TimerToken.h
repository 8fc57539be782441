#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace korvel {

// The handle of one scheduled timer work item. Copies share the item.
class TimerToken {
public:
    struct State {
        enum : int { pending, fired, cancelled };
        std::atomic<int> phase{pending};
        std::mutex mutex;
        std::function<void()> onCancel; // lets a clock release its timer early

        // The clock calls this before running the work; false means the item was cancelled.
        bool claim() {
            int expected = pending;
            return phase.compare_exchange_strong(expected, fired, std::memory_order_acq_rel);
        }
    };

    TimerToken() = default;
    explicit TimerToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // True when the work had not started and now never will.
    bool cancel() const {
        if (!state_) return false;
        int expected = State::pending;
        if (!state_->phase.compare_exchange_strong(expected, State::cancelled, std::memory_order_acq_rel)) return false;
        std::function<void()> release;
        {
            std::lock_guard lock(state_->mutex);
            release = std::move(state_->onCancel);
            state_->onCancel = nullptr;
        }
        if (release) release();
        return true;
    }

    bool isPending() const { return state_ && state_->phase.load(std::memory_order_acquire) == State::pending; }

private:
    std::shared_ptr<State> state_;
};

} // namespace korvel

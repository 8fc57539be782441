#pragma once

#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Clock.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace korvel {

// Runs an action once calls have stopped for `interval`: each call cancels the pending run and
// starts a new wait, so a burst leads to one run with the last value. Runs execute on the main
// executor; call it only from there. A pending run keeps the debouncer, and so its clock, alive.
template <typename Value>
class Debouncer : public std::enable_shared_from_this<Debouncer<Value>> {
public:
    using Action = std::function<asio::awaitable<void>(Value)>;

    static std::shared_ptr<Debouncer> create(asio::any_io_executor mainExecutor, std::shared_ptr<Clock> clock,
                                             Duration interval, Action action) {
        return std::shared_ptr<Debouncer>(
            new Debouncer(std::move(mainExecutor), std::move(clock), interval, std::move(action)));
    }

    Duration interval() const { return interval_; }

    // Returns at once; the run keeps the debouncer alive until it ends.
    void schedule(Value value) {
        task_.cancel();
        const auto run = ++runCount_;
        task_ = spawnTask(mainExecutor_, runAfterInterval(this->shared_from_this(), run, std::move(value)));
    }

    void cancel() {
        task_.cancel();
        task_ = {};
    }

private:
    Debouncer(asio::any_io_executor mainExecutor, std::shared_ptr<Clock> clock, Duration interval, Action action)
        : mainExecutor_(std::move(mainExecutor)),
          clock_(std::move(clock)),
          interval_(interval),
          action_(std::move(action)) {}

    static asio::awaitable<void> runAfterInterval(std::shared_ptr<Debouncer> self, uint64_t run, Value value) {
        try {
            co_await sleepFor(*self->clock_, self->interval_);
        } catch (const CancellationError&) {
            co_return;
        }
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;

        std::exception_ptr failure;
        try {
            co_await self->action_(std::move(value));
        } catch (...) {
            failure = std::current_exception();
        }
        // A newer schedule() may have replaced the task meanwhile; forgetting that one would make
        // it impossible to cancel.
        if (self->runCount_ == run) self->task_ = {};
        if (failure) std::rethrow_exception(failure);
        co_return;
    }

    asio::any_io_executor mainExecutor_;
    std::shared_ptr<Clock> clock_;
    Duration interval_;
    Action action_;
    Task<void> task_;
    uint64_t runCount_ = 0;
};

} // namespace korvel

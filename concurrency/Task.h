#pragma once

#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Clock.h"
#include "concurrency/detail/OneShot.h"

#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvel {

template <typename T>
class Task;

template <typename T>
Task<T> spawnTask(const asio::any_io_executor& executor, asio::awaitable<T> body);

// The handle of a spawned task (Swift's `Task {}`): a separate unit of cancellation. Cancelling
// only sets the task's flag and wakes what observes it; dropping the handle does not cancel.
// The task's executor must be serial (an io_context run by one thread, or a strand).
template <typename T>
class Task {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Task() = default;

    bool isValid() const { return state_ != nullptr; }

    // Never waits for the task. Safe from any thread.
    void cancel() const {
        if (!state_ || state_->cancelRequested.exchange(true)) return;
        // Cancellation slots are not thread-safe: emit on the task's own executor.
        asio::post(state_->executor, [state = state_] {
            if (!state->isFinished()) state->signal.emit(asio::cancellation_type::terminal);
        });
    }

    bool isCancelled() const { return state_ && state_->cancelRequested.load(); }
    bool isFinished() const { return state_ && state_->isFinished(); }

    // Waits for the end and returns the task's value or rethrows its error. Cancelling the
    // waiting task does not end this wait.
    asio::awaitable<T> value() const { return wait(state_, WaitMode::ignoreCancellation, nullptr, {}); }

    // The same, but cancelling the waiting task ends the wait at once with CancellationError
    // (the awaited task runs on).
    asio::awaitable<T> cancellableValue() const { return wait(state_, WaitMode::endOnCancellation, nullptr, {}); }

    // The same as value(), but cancelling the waiting task cancels this task too: an inline call
    // on another executor, as an actor hop is.
    asio::awaitable<T> valueSharingCancellation() const {
        return wait(state_, WaitMode::forwardCancellation, nullptr, {});
    }

    // valueSharingCancellation() that gives up at `deadline`: it then cancels the task and throws
    // TimeoutError without waiting for it.
    asio::awaitable<T> valueBefore(Clock& clock, Instant deadline) const {
        return wait(state_, WaitMode::forwardCancellation, &clock, deadline);
    }

private:
    friend Task<T> spawnTask<T>(const asio::any_io_executor&, asio::awaitable<T>);

    using Waiter = std::shared_ptr<detail::OneShot<Value>>;

    enum class WaitMode { ignoreCancellation, endOnCancellation, forwardCancellation };

    struct State {
        explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}

        asio::any_io_executor executor;
        asio::cancellation_signal signal; // emitted only on `executor`
        std::atomic<bool> cancelRequested{false};

        mutable std::mutex mutex;
        bool finished = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<Waiter> waiters;

        bool isFinished() const {
            std::lock_guard lock(mutex);
            return finished;
        }

        void finish(std::optional<Value> result, std::exception_ptr failure) {
            std::vector<Waiter> waking;
            {
                std::lock_guard lock(mutex);
                finished = true;
                value = std::move(result);
                error = failure;
                waking.swap(waiters);
            }
            for (auto& waiter : waking) deliver(waiter);
        }

        void addWaiter(const Waiter& waiter) {
            {
                std::lock_guard lock(mutex);
                if (!finished) {
                    waiters.push_back(waiter);
                    return;
                }
            }
            deliver(waiter);
        }

        void removeWaiter(const Waiter& waiter) {
            std::lock_guard lock(mutex);
            waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
        }

        // Only after `finished` was set: value and error no longer change.
        void deliver(const Waiter& waiter) {
            if (error) {
                waiter->fail(error);
            } else {
                waiter->succeed(*value);
            }
        }
    };

    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static asio::awaitable<void> run(std::shared_ptr<State> state, asio::awaitable<T> body) {
        // Swift semantics: cancellation is a flag that only some awaits observe.
        co_await asio::this_coro::throw_if_cancelled(false);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(body);
                state->finish(Value{}, nullptr);
            } else {
                auto value = co_await std::move(body);
                state->finish(std::move(value), nullptr);
            }
        } catch (...) {
            state->finish(std::nullopt, std::current_exception());
        }
    }

    static asio::awaitable<T> wait(std::shared_ptr<State> state, WaitMode mode, Clock* clock, Instant deadline) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            if (mode == WaitMode::endOnCancellation) throw CancellationError();
            if (mode == WaitMode::forwardCancellation) Task(state).cancel();
        }
        auto start = [state, mode, clock, deadline](Waiter waiter, asio::cancellation_slot slot) {
            Waiter registered = waiter;
            if (clock) {
                auto withDeadline = std::make_shared<DeadlineWaiter>(waiter);
                registered = withDeadline;
                withDeadline->setTimer(clock->schedule(
                    deadline, [weakWaiter = std::weak_ptr(withDeadline), weakState = std::weak_ptr(state)] {
                        auto waiter = weakWaiter.lock();
                        auto state = weakState.lock();
                        if (waiter && state && waiter->fail(std::make_exception_ptr(TimeoutError()))) {
                            state->removeWaiter(waiter);
                            Task(state).cancel();
                        }
                    }));
            }
            state->addWaiter(registered);
            if (!slot.is_connected() || mode == WaitMode::ignoreCancellation) return;
            slot.assign([mode, weakWaiter = std::weak_ptr(registered),
                         weakState = std::weak_ptr(state)](asio::cancellation_type) {
                auto state = weakState.lock();
                if (!state) return;
                if (mode == WaitMode::forwardCancellation) {
                    Task(state).cancel();
                } else if (auto waiter = weakWaiter.lock();
                           waiter && waiter->fail(std::make_exception_ptr(CancellationError()))) {
                    state->removeWaiter(waiter);
                }
            });
        };
        if constexpr (std::is_void_v<T>) {
            co_await detail::awaitOneShot<Value>(std::move(start));
        } else {
            auto value = co_await detail::awaitOneShot<Value>(std::move(start));
            co_return value;
        }
    }

    // Forwards to the suspended waiter; the task's end cancels the deadline timer.
    class DeadlineWaiter final : public detail::OneShot<Value> {
    public:
        explicit DeadlineWaiter(Waiter target) : target_(std::move(target)) {}

        void setTimer(TimerToken timer) {
            std::lock_guard lock(mutex_);
            timer_ = std::move(timer);
        }

    protected:
        void resume(std::exception_ptr error, std::optional<Value> value) override {
            TimerToken timer;
            {
                std::lock_guard lock(mutex_);
                timer = timer_;
            }
            timer.cancel();
            if (error) {
                target_->fail(std::move(error));
            } else {
                target_->succeed(std::move(*value));
            }
        }

    private:
        Waiter target_;
        std::mutex mutex_;
        TimerToken timer_;
    };

    std::shared_ptr<State> state_;
};

// Starts `body` as a new task on `executor` (Swift's `Task {}`): it does not share the caller's
// cancellation. The returned handle may be dropped; the task runs on.
template <typename T>
Task<T> spawnTask(const asio::any_io_executor& executor, asio::awaitable<T> body) {
    auto state = std::make_shared<typename Task<T>::State>(executor);
    asio::co_spawn(executor, Task<T>::run(state, std::move(body)),
                   asio::bind_cancellation_slot(state->signal.slot(), [](const std::exception_ptr&) {}));
    return Task<T>(std::move(state));
}

// A spawned task kept as a field of a main-thread model: two handles are equal when they name the
// same task. Always made with both fields: clang 14 cannot generate code that reads a default member
// initializer of such a template (the fuzz build).
template <typename T>
struct TaskHandle {
    Task<T> task;
    uint64_t identity;

    bool operator==(const TaskHandle& other) const { return identity == other.identity; }
};

namespace detail {

template <typename T>
asio::awaitable<T> startingOnALaterTurn(asio::any_io_executor executor, asio::awaitable<T> body) {
    co_await asio::post(executor, asio::use_awaitable);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
    } else {
        co_return co_await std::move(body);
    }
}

} // namespace detail

// spawnTask() that never runs `body` inside this call, also when called on `executor` itself: the
// caller can store the handle before the task can end.
template <typename T>
Task<T> spawnTaskLater(const asio::any_io_executor& executor, asio::awaitable<T> body) {
    return spawnTask(executor, detail::startingOnALaterTurn(executor, std::move(body)));
}

} // namespace korvel

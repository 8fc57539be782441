#pragma once

#include "concurrency/detail/OneShot.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace korvel {

// The resuming side of one suspended coroutine: resumable from any thread, exactly once. The
// coroutine resumes on its own executor, never inline under the resumer's locks. Later resumes are
// refused and return false. A continuation dropped without a resume fails its waiter rather than
// leaving it suspended forever. It does not observe cancellation.
template <typename T>
class CheckedContinuation {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <typename U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
    bool resume(Value value) const {
        return state_->waiter->succeed(std::move(value));
    }

    template <typename U = T, std::enable_if_t<std::is_void_v<U>, int> = 0>
    bool resume() const {
        return state_->waiter->succeed(Value{});
    }

    bool resumeThrowing(std::exception_ptr error) const { return state_->waiter->fail(std::move(error)); }

    template <typename Error>
    bool resumeThrowing(Error error) const {
        return resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    bool isResumed() const { return state_->waiter->isCompleted(); }

private:
    template <typename U, typename Body>
    friend asio::awaitable<U> withCheckedContinuation(Body body);

    struct State {
        explicit State(std::shared_ptr<detail::OneShot<Value>> w) : waiter(std::move(w)) {}
        ~State() {
            waiter->fail(std::make_exception_ptr(std::logic_error("continuation dropped without being resumed")));
        }
        std::shared_ptr<detail::OneShot<Value>> waiter;
    };

    explicit CheckedContinuation(std::shared_ptr<detail::OneShot<Value>> waiter)
        : state_(std::make_shared<State>(std::move(waiter))) {}

    std::shared_ptr<State> state_;
};

// Suspends the caller and runs `body(continuation)` synchronously; the caller resumes with what
// the continuation is resumed with (a value, or a rethrown error).
template <typename T, typename Body>
asio::awaitable<T> withCheckedContinuation(Body body) {
    using Value = typename CheckedContinuation<T>::Value;
    auto start = [body = std::move(body)](std::shared_ptr<detail::OneShot<Value>> waiter,
                                          asio::cancellation_slot) mutable {
        body(CheckedContinuation<T>(std::move(waiter)));
    };
    if constexpr (std::is_void_v<T>) {
        co_await detail::awaitOneShot<Value>(std::move(start));
    } else {
        auto value = co_await detail::awaitOneShot<Value>(std::move(start));
        co_return value;
    }
}

} // namespace korvel

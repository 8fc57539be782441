#pragma once

#include "concurrency/Task.h"

namespace korvel {

// Runs `operation` as a task on the caller's executor and returns its result, or throws
// TimeoutError once `limit` has passed on `clock`. On time-out the operation is cancelled and
// left to end on its own. Cancelling the caller cancels the operation, which decides what that
// means.
template <typename T>
asio::awaitable<T> withTimeout(Clock& clock, Duration limit, asio::awaitable<T> operation) {
    const auto deadline = clock.now() + limit;
    auto executor = co_await asio::this_coro::executor;
    auto task = spawnTask(executor, std::move(operation));
    if constexpr (std::is_void_v<T>) {
        co_await task.valueBefore(clock, deadline);
    } else {
        auto value = co_await task.valueBefore(clock, deadline);
        co_return value;
    }
}

} // namespace korvel

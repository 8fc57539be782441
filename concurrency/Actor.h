#pragma once

#include "concurrency/Task.h"

#include <asio/strand.hpp>

namespace korvel {

// An actor's serial executor: its methods run one at a time and interleave only at co_await.
using SerialExecutor = asio::strand<asio::any_io_executor>;

inline SerialExecutor makeSerialExecutor(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

// Runs `operation` on the actor's executor and comes back to the caller's. The call is part of
// the caller's task: cancelling the caller cancels the operation, and the caller still waits for
// its result.
template <typename T>
asio::awaitable<T> runOn(const SerialExecutor& actor, asio::awaitable<T> operation) {
    auto task = spawnTask(asio::any_io_executor(actor), std::move(operation));
    if constexpr (std::is_void_v<T>) {
        co_await task.valueSharingCancellation();
    } else {
        auto value = co_await task.valueSharingCancellation();
        co_return value;
    }
}

} // namespace korvel

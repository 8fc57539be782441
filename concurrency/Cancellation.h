#pragma once

#include <asio/awaitable.hpp>

namespace korvel {

// True once the calling task was cancelled. Coroutines awaited inline share their caller's task.
asio::awaitable<bool> isTaskCancelled();

// Throws CancellationError once the calling task was cancelled.
asio::awaitable<void> checkCancellation();

} // namespace korvel

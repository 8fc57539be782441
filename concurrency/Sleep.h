#pragma once

#include "concurrency/Clock.h"

#include <asio/awaitable.hpp>

namespace korvel {

// Suspends the calling task until the clock reaches the deadline. Cancelling the task ends the
// sleep at once with CancellationError, as does calling it from an already cancelled task.
asio::awaitable<void> sleepUntil(Clock& clock, Instant deadline);
asio::awaitable<void> sleepFor(Clock& clock, Duration duration);

} // namespace korvel

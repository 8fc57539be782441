/*
 * Reads the calling coroutine's cancellation state: isTaskCancelled reports it, and
 * checkCancellation turns it into a thrown CancellationError.
 */
#include "concurrency/Cancellation.h"

#include "concurrency/CancellationError.h"

#include <asio/this_coro.hpp>

namespace korvel {

asio::awaitable<bool> isTaskCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    // Any cancellation type but none counts as cancelled.
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> checkCancellation() {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) throw CancellationError();
    co_return;
}

} // namespace korvel

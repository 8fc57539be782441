/*
 * Suspends a coroutine until a clock deadline. A timer on the clock completes a OneShot, and the
 * task's cancellation slot, when connected, cancels that timer and fails the OneShot with
 * CancellationError instead.
 */
#include "concurrency/Sleep.h"

#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/detail/OneShot.h"

#include <variant>

namespace korvel {

asio::awaitable<void> sleepUntil(Clock& clock, Instant deadline) {
    co_await checkCancellation();
    // A deadline at or before now returns without scheduling, but only after the cancellation
    // check.
    if (deadline <= clock.now()) co_return;
    auto start = [&clock, deadline](auto shot, asio::cancellation_slot slot) {
        auto timer = clock.schedule(deadline, [shot] { shot->succeed({}); });
        if (slot.is_connected()) {
            slot.assign([weakShot = std::weak_ptr(shot), timer](asio::cancellation_type) {
                // Held first: cancelling the timer drops its work, which may hold the last reference.
                auto shot = weakShot.lock();
                timer.cancel();
                // If the timer already fired, fail loses to that earlier completion and returns
                // false.
                if (shot) shot->fail(std::make_exception_ptr(CancellationError()));
            });
        }
    };
    co_await detail::awaitOneShot<std::monostate>(std::move(start));
}

asio::awaitable<void> sleepFor(Clock& clock, Duration duration) { co_await sleepUntil(clock, clock.now() + duration); }

} // namespace korvel

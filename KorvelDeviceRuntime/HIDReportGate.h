#pragma once

#include "concurrency/CancellationError.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvel {

namespace detail {
template <typename T>
class OneShot;
}

// A fair asynchronous mutex: waiters are served strictly in arrival order and a release hands the
// gate straight to the oldest waiter, so no newcomer can slip in between. Nothing ever blocks a
// thread on it. A cancellable acquire leaves the queue as soon as its task is cancelled; the
// cancellation may arrive on any thread, before, during or after the acquire queued.
class HIDReportGate : public std::enable_shared_from_this<HIDReportGate> {
public:
    static std::shared_ptr<HIDReportGate> make();

    // Returns once the caller holds the gate. With `respectingCancellation` it throws
    // CancellationError when the task is (or becomes) cancelled before the gate is handed over;
    // without it, cancellation is ignored, also while queued.
    asio::awaitable<void> acquire(bool respectingCancellation);

    // Called by the holder exactly once after a successful acquire. Never waits.
    void release();

    // Runs `body` while holding the gate: acquire; with `respectingCancellation`, a task cancelled
    // by the time it holds the gate releases it again and throws CancellationError; the gate is
    // released on every path after the body.
    template <typename Body>
    static auto withGate(std::shared_ptr<HIDReportGate> gate, bool respectingCancellation, Body body)
        -> decltype(body());

    bool isLocked() const;
    std::size_t waiterCount() const;
    // Ids of cancellations that met no queued waiter; empty whenever no acquire is in progress.
    std::size_t pendingCancellationCount() const;

private:
    using Handle = std::shared_ptr<detail::OneShot<std::monostate>>;
    using WaiterID = uint64_t;

    struct Waiter {
        std::optional<WaiterID> id;
        Handle continuation;
    };

    HIDReportGate() = default;

    asio::awaitable<void> acquireCancellable();
    static asio::awaitable<bool> currentTaskCancelled();
    void enqueue(Handle handle, std::optional<WaiterID> id);
    void cancelWaiter(WaiterID id);
    Handle takeNextWaiter();
    void forgetCancellation(WaiterID id);

    mutable std::mutex lock_;
    bool isLocked_ = false;
    std::deque<Waiter> waiters_;
    std::set<WaiterID> cancelledWaiterIDs_;
    WaiterID nextWaiterID_ = 1;
};

template <typename Body>
auto HIDReportGate::withGate(std::shared_ptr<HIDReportGate> gate, bool respectingCancellation, Body body)
    -> decltype(body()) {
    using Value = typename decltype(body())::value_type;
    co_await gate->acquire(respectingCancellation);
    if (respectingCancellation) {
        const bool cancelled = co_await currentTaskCancelled();
        if (cancelled) {
            gate->release();
            throw CancellationError();
        }
    }
    auto work = body();
    if constexpr (std::is_void_v<Value>) {
        try {
            co_await std::move(work);
        } catch (...) {
            gate->release();
            throw;
        }
        gate->release();
        co_return;
    } else {
        std::optional<Value> result;
        try {
            auto value = co_await std::move(work);
            result.emplace(std::move(value));
        } catch (...) {
            gate->release();
            throw;
        }
        gate->release();
        co_return std::move(*result);
    }
}

} // namespace korvel

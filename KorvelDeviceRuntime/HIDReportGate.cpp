/*
 * Implements the gate as a flag guarded by a mutex plus a first-in, first-out queue of one-shot
 * continuations. Acquire either takes a free gate at once or parks its continuation in the queue;
 * release passes the gate to the head of the queue or clears the flag. A cancellable acquire tags
 * its waiter with an id and installs a cancellation handler that removes that waiter by id. When
 * the handler finds no queued waiter, it records the id instead, and enqueue or the final cleanup
 * consumes that record. Continuations are always resumed outside the lock.
 */
#include "KorvelDeviceRuntime/HIDReportGate.h"

#include "concurrency/Cancellation.h"
#include "concurrency/detail/OneShot.h"

#include <algorithm>

namespace korvel {

std::shared_ptr<HIDReportGate> HIDReportGate::make() { return std::shared_ptr<HIDReportGate>(new HIDReportGate()); }

asio::awaitable<void> HIDReportGate::acquire(bool respectingCancellation) {
    if (respectingCancellation) {
        co_await acquireCancellable();
        co_return;
    }
    // The handle is only ever completed normally: cancellation cannot end this wait.
    auto self = shared_from_this();
    // The cancellation slot is ignored, so this wait ends only when release hands the gate over.
    auto start = [self](Handle handle, asio::cancellation_slot) { self->enqueue(std::move(handle), std::nullopt); };
    co_await detail::awaitOneShot<std::monostate>(std::move(start));
}

asio::awaitable<void> HIDReportGate::acquireCancellable() {
    WaiterID id = 0;
    {
        // Ids come from a counter under the lock starting at 1, so each cancellable acquire gets
        // its own.
        std::lock_guard guard(lock_);
        id = nextWaiterID_++;
    }
    const bool cancelledBefore = co_await isTaskCancelled();
    // Already cancelled: throw before queuing, so the gate's state is never touched.
    if (cancelledBefore) throw CancellationError();

    auto self = shared_from_this();
    auto start = [self, id](Handle handle, asio::cancellation_slot slot) {
        if (slot.is_connected()) {
            // The slot owns the handler while the frame waits: hold the gate weakly.
            slot.assign([weakGate = std::weak_ptr(self), id](asio::cancellation_type) {
                if (auto gate = weakGate.lock()) gate->cancelWaiter(id);
            });
        }
        self->enqueue(std::move(handle), id);
    };
    std::exception_ptr failure;
    try {
        co_await detail::awaitOneShot<std::monostate>(std::move(start));
    } catch (...) {
        failure = std::current_exception();
    }
    // Completing the wait unregistered the callback; drop an id it recorded after the hand-over.
    forgetCancellation(id);
    if (failure) std::rethrow_exception(failure);
    co_return;
}

asio::awaitable<bool> HIDReportGate::currentTaskCancelled() {
    const bool cancelled = co_await isTaskCancelled();
    co_return cancelled;
}

void HIDReportGate::enqueue(Handle handle, std::optional<WaiterID> id) {
    {
        std::unique_lock guard(lock_);
        // Example: the handler fires after the id was taken but before this call; cancelWaiter
        // finds no waiter and records the id, and this erase both detects it and consumes it.
        if (id && cancelledWaiterIDs_.erase(*id) > 0) {
            // The cancellation callback ran before this waiter queued.
            guard.unlock();
            handle->fail(std::make_exception_ptr(CancellationError()));
            return;
        }
        // Held gate: the waiter joins the back of the queue and resumes later from release, or
        // fails from cancelWaiter.
        if (isLocked_) {
            waiters_.push_back(Waiter{id, std::move(handle)});
            return;
        }
        isLocked_ = true;
    }
    handle->succeed(std::monostate{});
}

void HIDReportGate::cancelWaiter(WaiterID id) {
    Handle removed;
    {
        std::lock_guard guard(lock_);
        const auto found =
            std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& waiter) { return waiter.id == id; });
        if (found == waiters_.end()) {
            // No queued waiter means the acquire has either not queued yet or was already handed
            // the gate; enqueue or forgetCancellation consumes the recorded id.
            cancelledWaiterIDs_.insert(id);
        } else {
            removed = std::move(found->continuation);
            waiters_.erase(found);
        }
    }
    if (removed) removed->fail(std::make_exception_ptr(CancellationError()));
}

// Called with lock_ held by release.
HIDReportGate::Handle HIDReportGate::takeNextWaiter() {
    if (waiters_.empty()) {
        isLocked_ = false;
        return nullptr;
    }
    // The gate stays locked: it passes straight to the oldest waiter.
    Handle next = std::move(waiters_.front().continuation);
    waiters_.pop_front();
    return next;
}

void HIDReportGate::release() {
    Handle next;
    {
        std::lock_guard guard(lock_);
        next = takeNextWaiter();
    }
    if (next) next->succeed(std::monostate{});
}

void HIDReportGate::forgetCancellation(WaiterID id) {
    std::lock_guard guard(lock_);
    cancelledWaiterIDs_.erase(id);
}

bool HIDReportGate::isLocked() const {
    std::lock_guard guard(lock_);
    return isLocked_;
}

std::size_t HIDReportGate::waiterCount() const {
    std::lock_guard guard(lock_);
    return waiters_.size();
}

std::size_t HIDReportGate::pendingCancellationCount() const {
    std::lock_guard guard(lock_);
    return cancelledWaiterIDs_.size();
}

} // namespace korvel

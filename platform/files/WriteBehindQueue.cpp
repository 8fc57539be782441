#include "platform/files/WriteBehindQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace korvel {

// Owned jointly by the queue and its thread, so a thread left behind at destruction stays valid.
struct WriteBehindQueue::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::function<void()> pending;
    // Jobs submitted and jobs finished or replaced, in submission order: a flush waits for the
    // count it saw to be reached.
    uint64_t submitted = 0;
    uint64_t settled = 0;
    std::size_t completed = 0;
    bool stopping = false;
    std::thread thread;

    static void run(std::shared_ptr<Shared> self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->pending || self->stopping; });
            if (!self->pending) return;
            auto job = std::exchange(self->pending, nullptr);
            const auto covers = self->submitted;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            self->settled = covers;
            ++self->completed;
            self->done.notify_all();
        }
    }
};

WriteBehindQueue::WriteBehindQueue() : shared_(std::make_shared<Shared>()) {}

WriteBehindQueue::~WriteBehindQueue() {
    const bool drained = flush(std::min(Clock::now() + destructionLimit, destructionDeadline_));
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    if (!shared_->thread.joinable()) return;
    auto thread = std::move(shared_->thread);
    lock.unlock();
    if (drained) {
        thread.join();
    } else {
        thread.detach();
    }
}

void WriteBehindQueue::submit(std::function<void()> job) {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = std::move(job);
    ++shared_->submitted;
    // Started on the first write: a store that is only read never has a thread.
    if (!shared_->thread.joinable()) shared_->thread = std::thread(&Shared::run, shared_);
    shared_->wake.notify_one();
}

bool WriteBehindQueue::flush(Clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    const auto target = shared_->submitted;
    return shared_->done.wait_until(lock, deadline, [&] { return shared_->settled >= target; });
}

std::size_t WriteBehindQueue::completedJobs() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->completed;
}

void WriteBehindQueue::setDestructionDeadline(Clock::time_point deadline) { destructionDeadline_ = deadline; }

} // namespace korvel

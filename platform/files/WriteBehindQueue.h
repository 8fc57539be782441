#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace korvel {

// Runs file writes on a thread of its own, one at a time, so that whoever asks for a write never
// waits for the disk. A job submitted while another is waiting replaces it: each job writes the
// whole state as it was when submitted, so only the latest needs to reach the disk.
class WriteBehindQueue {
public:
    using Clock = std::chrono::steady_clock;

    // How long destruction waits for pending writes before leaving them to the thread alone.
    static constexpr std::chrono::seconds destructionLimit{5};

    WriteBehindQueue();
    // Waits for what is pending up to `destructionLimit`, or up to the destruction deadline when
    // one was set and comes first; a thread still busy after that (a hung disk) is left to finish
    // on its own and never touches this object again.
    ~WriteBehindQueue();
    WriteBehindQueue(const WriteBehindQueue&) = delete;
    WriteBehindQueue& operator=(const WriteBehindQueue&) = delete;

    // Returns at once. The job runs on the queue's thread after the one running now, unless a
    // later submit replaces it first. A job must not throw.
    void submit(std::function<void()> job);
    // Waits until every job submitted before the call has run, or until `deadline`. True when
    // nothing is left; false when the deadline came first. Needs no event loop: safe on any
    // thread, at any time, including just before the process ends.
    bool flush(Clock::time_point deadline);
    // Jobs run so far (replaced ones never run).
    std::size_t completedJobs() const;
    // Destruction waits no later than `deadline`: at quit, the end of the quit's budget.
    void setDestructionDeadline(Clock::time_point deadline);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    Clock::time_point destructionDeadline_ = Clock::time_point::max();
};

} // namespace korvel

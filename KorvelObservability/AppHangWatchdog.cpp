/*
 * Runs a watchdog thread that posts numbered pings to the main thread, waits for each answer and
 * calls onHang once when an answer is late. The ping closures hold the shared state by shared_ptr,
 * so a ping that runs after the watchdog is gone only updates that state.
 */
#include "KorvelObservability/AppHangWatchdog.h"

#include <algorithm>

namespace korvel {

AppHangWatchdog::AppHangWatchdog(MainThreadPoster post, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds interval, std::function<void()> onHang)
    : post_(std::move(post)),
      timeout_(timeout),
      interval_(interval),
      onHang_(std::move(onHang)) {
    thread_ = std::thread([this] { run(); });
}

AppHangWatchdog::~AppHangWatchdog() { stop(); }

void AppHangWatchdog::stop() {
    // A second stop, such as the destructor's after an explicit one, returns here.
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(pings_->mutex);
        pings_->stopping = true;
    }
    pings_->changed.notify_all();
    thread_.join();
}

void AppHangWatchdog::run() {
    const auto pings = pings_;
    uint64_t sent = 0;
    std::unique_lock lock(pings->mutex);
    while (!pings->stopping) {
        const auto number = ++sent;
        const auto postedAt = std::chrono::steady_clock::now();
        // The mutex is released while posting, so a poster that runs the ping at once can still
        // take the mutex.
        lock.unlock();
        post_([pings, number] {
            {
                std::lock_guard answerLock(pings->mutex);
                pings->answered = std::max(pings->answered, number);
            }
            pings->changed.notify_all();
        });
        lock.lock();
        const auto answeredOrStopping = [&] { return pings->stopping || pings->answered >= number; };
        if (!pings->changed.wait_for(lock, timeout_, answeredOrStopping)) {
            lock.unlock();
            onHang_();
            lock.lock();
            pings->changed.wait(lock, answeredOrStopping);
        }
        // Pings are paced from the post time: with a 5 s interval and an answer after 1 s, the
        // next ping goes out 4 s later, and a slower answer sends it at once. Only stopping cuts
        // this wait short.
        pings->changed.wait_until(lock, postedAt + interval_, [&] { return pings->stopping; });
    }
}

} // namespace korvel

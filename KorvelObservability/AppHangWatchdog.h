#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace korvel {

// A thread that posts a ping to the main loop every interval; a ping not answered within the
// time-out is one hang, reported once, and the next ping goes out only after it was answered.
class AppHangWatchdog {
public:
    // Posts work to the main thread; called on the watchdog's thread.
    using MainThreadPoster = std::function<void(std::function<void()>)>;

    // `onHang` runs on the watchdog's thread.
    AppHangWatchdog(MainThreadPoster post, std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                    std::function<void()> onHang);
    ~AppHangWatchdog();

    AppHangWatchdog(const AppHangWatchdog&) = delete;
    AppHangWatchdog& operator=(const AppHangWatchdog&) = delete;

    // Joins the thread; a ping still queued on the main loop does nothing when it runs.
    void stop();

private:
    // Shared with the pings on the main loop, which may outlive the watchdog.
    struct Pings {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t answered = 0;
        bool stopping = false;
    };

    void run();

    MainThreadPoster post_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds interval_;
    std::function<void()> onHang_;
    std::shared_ptr<Pings> pings_ = std::make_shared<Pings>();
    std::thread thread_;
};

} // namespace korvel

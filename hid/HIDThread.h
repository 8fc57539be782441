#pragma once

#include "platform/hid/HIDRunLoop.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace korvel {

// The one thread on which every HID callback runs: it runs a HIDRunLoop until the loop is
// stopped. The thread keeps itself alive while it runs; it is never restarted.
class HIDThread : public std::enable_shared_from_this<HIDThread> {
public:
    // The kernel keeps 15 bytes of a thread name.
    static constexpr const char* name = "com.velkarin.korvel.hid";
    static constexpr std::chrono::seconds startupTimeout{5};
    static constexpr std::chrono::seconds shutdownTimeout{5};

    // Creates, names and starts a thread and waits up to the startup timeout for its loop;
    // throws HIDThreadError::runLoopUnavailable() when it does not come.
    // A thread whose loop does not come in time is stopped (or never runs) and ends on its own.
    static std::shared_ptr<HIDThread> startNew(std::chrono::milliseconds startupWait = startupTimeout);

    // What startNew does on an object made with std::make_shared; call it once.
    void start(std::chrono::milliseconds startupWait);

    HIDThread() = default;
    HIDThread(const HIDThread&) = delete;
    HIDThread& operator=(const HIDThread&) = delete;

    // The thread's loop once it exists; it stays set after the loop returned.
    std::shared_ptr<HIDRunLoop> runLoop() const;

    // Keeps `object` alive until the loop has returned (then released after the lock).
    void retainUntilExit(std::shared_ptr<void> object);

    // Waits until the thread body has ended; false when the deadline passed first.
    bool waitUntilFinished(std::chrono::steady_clock::time_point deadline);

private:
    void body();

    std::counting_semaphore<> readySemaphore_{0};
    std::counting_semaphore<> finishedSemaphore_{0};
    std::mutex retainedObjectLock_;
    std::vector<std::shared_ptr<void>> retainedObjectsUntilExit_;
    mutable std::mutex runLoopLock_;
    std::shared_ptr<HIDRunLoop> runLoop_;
    bool abandoned_ = false; // guarded by runLoopLock_
};

} // namespace korvel

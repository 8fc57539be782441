#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <thread>

namespace korvel {

// The HID thread's loop: an io_context kept alive by a work guard (so it runs with nothing
// scheduled) until stopped. Devices and managers scheduled on it deliver their callbacks here.
class HIDRunLoop {
public:
    HIDRunLoop();

    asio::io_context& context() { return context_; }
    asio::io_context::executor_type executor() { return context_.get_executor(); }

    // Runs on the calling thread until stop(); remembers that thread as the loop's own.
    void run();
    void stop();
    bool isStopped() const { return context_.stopped(); }

    // True when called on the thread running this loop.
    bool isCurrent() const;

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> keepAlive_;
    std::atomic<std::thread::id> runner_{};
};

} // namespace korvel

#pragma once

#include "concurrency/Clock.h"
#include "concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {

// Holds a quit back until the diverted buttons are handed back to the mouse, for at most
// `timeout`, then answers the quit request and stops the application state, each once. Only the
// first request of the process counts. Main thread only.
class AppTerminationCoordinator : public std::enable_shared_from_this<AppTerminationCoordinator> {
public:
    // Waits for the duration; throws CancellationError when its task is cancelled.
    using Sleep = std::function<asio::awaitable<void>(Duration)>;
    using Restore = std::function<asio::awaitable<void>()>;
    using TaskHandle = korvel::TaskHandle<void>;

    static constexpr Duration defaultTimeout = std::chrono::seconds(3);

    static std::shared_ptr<AppTerminationCoordinator> make(asio::any_io_executor mainExecutor, Duration timeout,
                                                           Sleep sleep);

    AppTerminationCoordinator(const AppTerminationCoordinator&) = delete;
    AppTerminationCoordinator& operator=(const AppTerminationCoordinator&) = delete;

    // Starts the restoration and its timer on later turns of the main executor; whichever ends
    // first finishes, the timer after calling `cutOff`. Does nothing once a request was taken or
    // answered.
    void begin(Restore restore, std::function<void()> reply, std::function<void()> stop,
               std::function<void()> cutOff = nullptr);
    // Cancels both tasks, then calls reply and stop (each when given); only the first call acts.
    void finish();

    bool didReply() const { return didReply_; }
    Duration timeout() const { return timeout_; }
    const std::optional<TaskHandle>& restorationTask() const { return restorationTask_; }
    const std::optional<TaskHandle>& timeoutTask() const { return timeoutTask_; }

private:
    AppTerminationCoordinator(asio::any_io_executor mainExecutor, Duration timeout, Sleep sleep);

    static asio::awaitable<void> runRestoration(std::weak_ptr<AppTerminationCoordinator> weak, Restore restore);
    static asio::awaitable<void> runTimeout(std::weak_ptr<AppTerminationCoordinator> weak, Sleep sleep,
                                            Duration timeout);
    // The closing step of both tasks; the timer's cuts the restoration off.
    static asio::awaitable<void> timeoutElapsed(std::weak_ptr<AppTerminationCoordinator> weak, bool cutsOff);

    const asio::any_io_executor mainExecutor_;
    const Duration timeout_;
    const Sleep sleep_;
    uint64_t nextTaskIdentity_ = 0;
    std::optional<TaskHandle> restorationTask_;
    std::optional<TaskHandle> timeoutTask_;
    std::function<void()> reply_;
    std::function<void()> stop_;
    std::function<void()> cutOff_;
    bool didReply_ = false;
};

} // namespace korvel

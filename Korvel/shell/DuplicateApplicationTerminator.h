#pragma once

#include "concurrency/Clock.h"
#include "platform/instance/DuplicateApplicationProcess.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace korvel {

class InstanceWorkspacing;

// The primary copy's answer to the others: it force-terminates every copy that runs now or starts
// later, asking each up to three times, 0.25 s apart. Main thread only; one per process.
class DuplicateApplicationTerminator : public std::enable_shared_from_this<DuplicateApplicationTerminator> {
public:
    static constexpr int maxAttempts = 3;
    static constexpr Duration retryDelay = std::chrono::milliseconds(250);

    // The retries wait on `clock` (continuous in the program, virtual in tests) and run on `mainExecutor`.
    static std::shared_ptr<DuplicateApplicationTerminator> make(asio::any_io_executor mainExecutor,
                                                                std::shared_ptr<InstanceWorkspacing> workspace,
                                                                std::shared_ptr<Clock> clock);

    // Observes later launches (once) and force-terminates the copies of `bundleID` that run now.
    void terminateDuplicates(const std::string& bundleID, int32_t currentProcessID);
    // One request to `process`, and a check after the retry delay.
    void terminate(std::shared_ptr<DuplicateApplicationProcess> process, int attempt);
    // Stops observing later launches; called when the application terminates.
    void stopDuplicateLaunchObserver();

    bool isObservingLaunches() const { return observingLaunches_; }

private:
    DuplicateApplicationTerminator(asio::any_io_executor mainExecutor, std::shared_ptr<InstanceWorkspacing> workspace,
                                   std::shared_ptr<Clock> clock);

    void requestTermination(DuplicateApplicationProcess& process);
    void startRetry(std::shared_ptr<DuplicateApplicationProcess> process, int attempt);
    static asio::awaitable<void> retry(std::weak_ptr<DuplicateApplicationTerminator> weak, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<DuplicateApplicationProcess> process, int attempt);

    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<InstanceWorkspacing> workspace_;
    const std::shared_ptr<Clock> clock_;
    bool observingLaunches_ = false;
};

} // namespace korvel

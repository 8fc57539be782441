/*
 * Forces other running copies of this application to quit, both those already running and those
 * launched later, and retries each one. A kill is a forceTerminate request followed by a retry
 * task on the main executor that waits retryDelay and then requests again, until the process
 * reports it has terminated or maxAttempts requests have been made. terminateDuplicates acts once
 * until stopDuplicateLaunchObserver clears the observing flag. Retry tasks hold the terminator
 * weakly, so they stop quietly when it is destroyed.
 */
#include "Korvel/shell/DuplicateApplicationTerminator.h"

#include "Korvel/shell/SingleInstanceCoordinator.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"
#include "platform/instance/InstanceWorkspacing.h"
#include "platform/log/Logger.h"

namespace korvel {

namespace {

// Built on first use and shared by every log line in this file.
const Logger& terminatorLogger() {
    static const Logger logger("com.velkarin.korvel", "SingleInstance");
    return logger;
}

} // namespace

DuplicateApplicationTerminator::DuplicateApplicationTerminator(asio::any_io_executor mainExecutor,
                                                               std::shared_ptr<InstanceWorkspacing> workspace,
                                                               std::shared_ptr<Clock> clock)
    : mainExecutor_(std::move(mainExecutor)),
      workspace_(std::move(workspace)),
      clock_(std::move(clock)) {}

std::shared_ptr<DuplicateApplicationTerminator>
DuplicateApplicationTerminator::make(asio::any_io_executor mainExecutor, std::shared_ptr<InstanceWorkspacing> workspace,
                                     std::shared_ptr<Clock> clock) {
    return std::shared_ptr<DuplicateApplicationTerminator>(
        new DuplicateApplicationTerminator(std::move(mainExecutor), std::move(workspace), std::move(clock)));
}

void DuplicateApplicationTerminator::terminateDuplicates(const std::string& bundleID, int32_t currentProcessID) {
    // A second call while launches are being watched does nothing; after
    // stopDuplicateLaunchObserver it registers the observer again.
    if (observingLaunches_) return;
    observingLaunches_ = true;
    auto onLaunch = [weak = weak_from_this(), currentProcessID](std::shared_ptr<DuplicateApplicationProcess> launched) {
        const auto self = weak.lock();
        if (!self || !launched) return;
        // Applications the system cannot name are not ours.
        const auto launchedBundleID = launched->bundleIdentifier();
        // New launches are matched against the fixed SingleInstanceCoordinator identifier rather
        // than the bundleID argument, and this process is excluded by its PID.
        if (!launchedBundleID || *launchedBundleID != SingleInstanceCoordinator::bundleIdentifier ||
            launched->processIdentifier() == currentProcessID) {
            return;
        }
        // Attempt 1 counts the request made right here.
        self->terminate(std::move(launched), 1);
        // Reaches this copy too: the user meant to see the window.
        self->workspace_->postOpenDashboard();
    };
    workspace_->startObservingLaunches(mainExecutor_, std::move(onLaunch));

    // Copies that are already running are swept here; any already terminated are skipped without a
    // request or retry.
    for (auto& duplicate : SingleInstanceCoordinator::runningDuplicates(*workspace_, bundleID, currentProcessID)) {
        if (duplicate->isTerminated()) continue;
        requestTermination(*duplicate);
        startRetry(std::move(duplicate), 1);
    }
}

void DuplicateApplicationTerminator::terminate(std::shared_ptr<DuplicateApplicationProcess> process, int attempt) {
    if (process->isTerminated()) return;
    requestTermination(*process);
    startRetry(std::move(process), attempt);
}

void DuplicateApplicationTerminator::stopDuplicateLaunchObserver() {
    if (!observingLaunches_) return;
    observingLaunches_ = false;
    workspace_->stopObservingLaunches();
}

// A rejected request is only logged; callers still schedule the retry, which will try again.
void DuplicateApplicationTerminator::requestTermination(DuplicateApplicationProcess& process) {
    if (!process.forceTerminate()) {
        terminatorLogger().error("Duplicate termination request was rejected for PID {}", process.processIdentifier());
    }
}

void DuplicateApplicationTerminator::startRetry(std::shared_ptr<DuplicateApplicationProcess> process, int attempt) {
    spawnTask(mainExecutor_, retry(weak_from_this(), clock_, std::move(process), attempt));
}

// Example with maxAttempts 3: requests go out at attempts 1, 2 and 3, and the retry after attempt
// 3 logs a fault instead of requesting a fourth. A cancelled sleep, a destroyed terminator or an
// exited process ends the chain without a request.
asio::awaitable<void> DuplicateApplicationTerminator::retry(std::weak_ptr<DuplicateApplicationTerminator> weak,
                                                            std::shared_ptr<Clock> clock,
                                                            std::shared_ptr<DuplicateApplicationProcess> process,
                                                            int attempt) {
    bool waited = true;
    try {
        co_await sleepFor(*clock, retryDelay);
    } catch (const CancellationError&) {
        waited = false;
    }
    if (!waited) co_return;
    const auto self = weak.lock();
    if (!self || process->isTerminated()) co_return;
    if (attempt >= maxAttempts) {
        terminatorLogger().fault("Duplicate Korvel process remained alive after {} attempts; PID {}", maxAttempts,
                                 process->processIdentifier());
        co_return;
    }
    self->terminate(std::move(process), attempt + 1);
    co_return;
}

} // namespace korvel

#include "Korvel/shell/AppTerminationCoordinator.h"

#include "concurrency/Cancellation.h"

#include <stdexcept>
#include <utility>

namespace korvel {

std::shared_ptr<AppTerminationCoordinator> AppTerminationCoordinator::make(asio::any_io_executor mainExecutor,
                                                                           Duration timeout, Sleep sleep) {
    // Without it the cap would never fire and a stuck restoration would hold the quit for ever.
    if (!sleep) throw std::invalid_argument("AppTerminationCoordinator needs a sleep");
    return std::shared_ptr<AppTerminationCoordinator>(
        new AppTerminationCoordinator(std::move(mainExecutor), timeout, std::move(sleep)));
}

AppTerminationCoordinator::AppTerminationCoordinator(asio::any_io_executor mainExecutor, Duration timeout, Sleep sleep)
    : mainExecutor_(std::move(mainExecutor)),
      timeout_(timeout),
      sleep_(std::move(sleep)) {}

void AppTerminationCoordinator::begin(Restore restore, std::function<void()> reply, std::function<void()> stop,
                                      std::function<void()> cutOff) {
    if (restorationTask_ || didReply_) return;
    reply_ = std::move(reply);
    stop_ = std::move(stop);
    cutOff_ = std::move(cutOff);
    // Later turns: both handles are stored before either task can finish the coordinator.
    restorationTask_ = TaskHandle{spawnTaskLater(mainExecutor_, runRestoration(weak_from_this(), std::move(restore))),
                                  ++nextTaskIdentity_};
    timeoutTask_ =
        TaskHandle{spawnTaskLater(mainExecutor_, runTimeout(weak_from_this(), sleep_, timeout_)), ++nextTaskIdentity_};
}

void AppTerminationCoordinator::finish() {
    if (didReply_) return;
    didReply_ = true;
    // The cancelled handles stay, so a later begin still does nothing.
    if (restorationTask_) restorationTask_->task.cancel();
    if (timeoutTask_) timeoutTask_->task.cancel();
    auto reply = std::exchange(reply_, nullptr);
    auto stop = std::exchange(stop_, nullptr);
    cutOff_ = nullptr;
    if (reply) reply();
    if (stop) stop();
}

asio::awaitable<void> AppTerminationCoordinator::runRestoration(std::weak_ptr<AppTerminationCoordinator> weak,
                                                                Restore restore) {
    // A failed restoration is the orchestrator's to report; the quit goes on.
    try {
        if (restore) {
            auto restoring = restore();
            co_await std::move(restoring);
        }
    } catch (...) {
    }
    co_await timeoutElapsed(std::move(weak), false);
    co_return;
}

asio::awaitable<void> AppTerminationCoordinator::runTimeout(std::weak_ptr<AppTerminationCoordinator> weak, Sleep sleep,
                                                            Duration timeout) {
    try {
        auto waiting = sleep(timeout);
        co_await std::move(waiting);
    } catch (...) {
        // A failed wait is a cancelled timer: the restoration finished first.
        co_return;
    }
    co_await timeoutElapsed(std::move(weak), true);
    co_return;
}

asio::awaitable<void> AppTerminationCoordinator::timeoutElapsed(std::weak_ptr<AppTerminationCoordinator> weak,
                                                                bool cutsOff) {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    const auto self = weak.lock();
    if (!self || self->didReply_) co_return;
    if (auto cutOff = std::exchange(self->cutOff_, nullptr); cutsOff && cutOff) cutOff();
    self->finish();
    co_return;
}

} // namespace korvel

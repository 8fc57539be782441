/*
 * Builds the application delegate from its environment and keeps the shared pieces it hands out.
 * make rejects missing dependencies before allocating, and setAppState routes the state swap
 * through the change notifier so observers hear Field::appState.
 */
#include "Korvel/AppDelegate.h"

#include "Korvel/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelServices/NotificationService.h"

#include <stdexcept>
#include <utility>

namespace korvel {

std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment) {
    if (!environment.observability || !environment.startupClock || !environment.notificationService) {
        throw std::invalid_argument("AppDelegate needs its observability client, start-up clock and notifications");
    }
    // The constructor is private, so make_shared cannot reach it; the raw new feeds the shared_ptr
    // that enable_shared_from_this needs.
    std::shared_ptr<AppDelegate> delegate(new AppDelegate());
    delegate->mainExecutor_ = std::move(environment.mainExecutor);
    delegate->observability_ = std::move(environment.observability);
    delegate->startupClock_ = environment.startupClock;
    delegate->startupStartedAt_ = environment.startupClock->now();
    delegate->notificationService_ = std::move(environment.notificationService);
    return delegate;
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setAppState(std::shared_ptr<AppState> state) {
    changes_.assign(appState_, std::move(state), Field::appState);
}

AppDelegate::TaskHandle AppDelegate::spawn(asio::awaitable<void> body) {
    // The counter is pre-incremented from 0, so the first handle gets identity 1 and each later
    // spawn the next number.
    return TaskHandle{spawnTaskLater(mainExecutor_, std::move(body)), ++nextTaskIdentity_};
}

} // namespace korvel

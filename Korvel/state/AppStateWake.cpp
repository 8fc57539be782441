#include "Korvel/state/AppState.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "KorvelObservability/ObservabilityClient.h"

#include <utility>

namespace korvel {

void AppState::handleSystemWake() {
    // No handle is kept: two wakes make two tasks, and the orchestrator joins the second call to a
    // recovery still running.
    spawn(runSystemWakeRecovery(weak_from_this()));
}

asio::awaitable<void> AppState::runSystemWakeRecovery(std::weak_ptr<AppState> weak) {
    const auto self = weak.lock();
    if (!self) co_return;
    self->observability_->addBreadcrumb(KorvelBreadcrumbEvent::deviceWakeRecoveryStarted, std::string("wake"));
    // The outcome is the orchestrator's to record; this task only brackets it.
    co_await self->deviceRuntime_->handleSystemWake();
    self->observability_->addBreadcrumb(KorvelBreadcrumbEvent::deviceWakeRecoveryCompleted, std::string("wake"));
    co_return;
}

} // namespace korvel

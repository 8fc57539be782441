/*
 * Defines the orchestrator's event-loop restarts and periodic refresh loop as bodies that return
 * at once. The loop coroutine finishes without calling its interval or sleep functions, and both
 * receiver queries answer false.
 */
#include "Korvel/DeviceRuntimeOrchestrator.h"

namespace korvel {

void DeviceRuntimeOrchestrator::restartCapabilityHydrationEventLoop() {}

void DeviceRuntimeOrchestrator::restartDeviceInventoryEventLoop() {}

asio::awaitable<void> DeviceRuntimeOrchestrator::runPeriodicRefreshLoop(Weak, std::function<Duration()>,
                                                                        SleepFunction) {
    co_return;
}

bool DeviceRuntimeOrchestrator::hasReceiverGraphNode() const { return false; }

bool DeviceRuntimeOrchestrator::shouldRefreshReceiverTarget() const { return false; }

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshReceiverTarget() { co_return; }

} // namespace korvel

// Stand-ins for steps that other files provide; they do the least the orchestrator's tests need.
#include "Korvel/DeviceModel.h"
#include "Korvel/DeviceRuntimeOrchestrator.h"

namespace korvel {

// Copies connection state, device name and runtime error from the snapshot through their setters,
// in that order.
void DeviceModel::applyRuntimeSnapshot(const DeviceSnapshotResult& snapshot) {
    setIsConnected(snapshot.isConnected);
    setDeviceName(snapshot.deviceName);
    setRuntimeError(snapshot.runtimeError);
}

// A missing graph clears both the active target ID and the session generation; a present graph
// copies its values, which may themselves be empty.
void DeviceModel::applyGraphTargets(const std::optional<DeviceGraphResult>& graph) {
    setActiveGraphTargetID(graph ? graph->activeTargetID : std::nullopt);
    setActiveGraphSessionGeneration(graph ? graph->sessionGeneration : std::nullopt);
}

// The event-loop restarts and the periodic loop do nothing here.
void DeviceRuntimeOrchestrator::restartCapabilityHydrationEventLoop() {}

void DeviceRuntimeOrchestrator::restartDeviceInventoryEventLoop() {}

asio::awaitable<void> DeviceRuntimeOrchestrator::runPeriodicRefreshLoop(Weak, std::function<Duration()>,
                                                                        SleepFunction) {
    co_return;
}

} // namespace korvel

#include "Korvel/DeviceRuntimeOrchestrator.h"

namespace korvel {

void DeviceRuntimeOrchestrator::restartCapabilityHydrationEventLoop() {}

void DeviceRuntimeOrchestrator::restartDeviceInventoryEventLoop() {}

asio::awaitable<void> DeviceRuntimeOrchestrator::runPeriodicRefreshLoop(Weak, std::function<Duration()>,
                                                                        SleepFunction) {
    co_return;
}

} // namespace korvel

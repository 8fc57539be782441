#include "KorvelDeviceRuntime/DeviceRuntime.h"

namespace korvel {

// The least that lets capability hydration run until the steps of other files land: no name
// request, and no telemetry read or refresh loop.

std::optional<PairedNameRequest> DeviceRuntime::pairedNameResolutionRequest(int64_t) { return std::nullopt; }

asio::awaitable<void> DeviceRuntime::applyResolvedPairedName(std::string, PairedNameRequest) { co_return; }

asio::awaitable<void> DeviceRuntime::refreshTelemetry() { co_return; }

void DeviceRuntime::startPeriodicRefresh() {}

} // namespace korvel

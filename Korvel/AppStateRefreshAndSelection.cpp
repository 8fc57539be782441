#include "Korvel/AppState.h"

namespace korvel {

// Stubs: manual refresh and target selection land here.
asio::awaitable<DeviceRefreshResult> AppState::refreshDevice() { co_return DeviceRefreshResult::cancelled(); }
asio::awaitable<void> AppState::selectDeviceTarget(std::string) { co_return; }

} // namespace korvel

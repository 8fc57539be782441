#include "Korvel/AppState.h"

namespace korvel {

// Stubs: the device setting flows land here.
asio::awaitable<void> AppState::applyDPI(int64_t) { co_return; }
asio::awaitable<void> AppState::applyPollingRate(int64_t) { co_return; }
asio::awaitable<void> AppState::applyWheelMode(WheelModeSetting, std::optional<int64_t>) { co_return; }
asio::awaitable<void> AppState::applyPointerAcceleration(double) { co_return; }
void AppState::refreshPointerAccelerationReadback() {}

} // namespace korvel

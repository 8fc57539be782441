/*
 * Wake recovery is a coroutine that completes at once and does nothing.
 */
#include "Korvel/DeviceRuntimeOrchestrator.h"

namespace korvel {

asio::awaitable<void> DeviceRuntimeOrchestrator::handleSystemWake() { co_return; }

} // namespace korvel

/*
 * A manual refresh completes at once with a cancelled result, whatever the flag says.
 */
#include "Korvel/DeviceRuntimeOrchestrator.h"

namespace korvel {

asio::awaitable<DeviceRefreshResult> DeviceRuntimeOrchestrator::refresh(bool) {
    co_return DeviceRefreshResult::cancelled();
}

} // namespace korvel

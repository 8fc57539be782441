/*
 * Awaiting recoverAfterSystemWake always throws std::logic_error and never yields a
 * WakeRecoveryResult.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include <stdexcept>

namespace korvel {

asio::awaitable<WakeRecoveryResult> DeviceRuntime::recoverAfterSystemWake() {
    throw std::logic_error("not built here");
}

} // namespace korvel

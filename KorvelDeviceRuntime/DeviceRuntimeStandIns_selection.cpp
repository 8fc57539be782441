/*
 * Awaiting selectTarget always throws std::logic_error, so no selection runs.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include <stdexcept>

namespace korvel {

asio::awaitable<void> DeviceRuntime::selectTarget(std::string) { throw std::logic_error("not built here"); }

} // namespace korvel

/*
 * Each of these three interface operations throws std::logic_error once its coroutine runs, so
 * awaiting any of them fails before doing any work.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include <stdexcept>

namespace korvel {

asio::awaitable<void> DeviceRuntime::requestManualRediscovery(UUID) { throw std::logic_error("not built here"); }
asio::awaitable<void> DeviceRuntime::rescanConnectedReceivers() { throw std::logic_error("not built here"); }
asio::awaitable<void> DeviceRuntime::cancelManualRediscovery(UUID) { throw std::logic_error("not built here"); }

} // namespace korvel

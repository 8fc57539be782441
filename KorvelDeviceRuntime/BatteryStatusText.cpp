#include "KorvelDeviceRuntime/BatteryStatusText.h"

#include "KorvelServices/BatteryResult.h"

namespace korvel {

// The snapshot spells a status as the battery record does.
std::optional<std::string> batteryStatusText(std::optional<BatteryStatus> status) {
    return BatteryResult::statusText(status);
}

} // namespace korvel

#pragma once

#include "hidpp/BatteryStatus.h"

#include <optional>
#include <string>

namespace korvel {

// The text of a battery status in the runtime's snapshots ("almost_full", ...); none without one.
std::optional<std::string> batteryStatusText(std::optional<BatteryStatus> status);

} // namespace korvel

/*
 * Recognises the Bluetooth Low Energy transport by exact comparison; an absent transport never
 * matches.
 */
#pragma once

#include <optional>
#include <string>

namespace korvel {

namespace HIDTransport {

inline constexpr const char* bluetoothLowEnergy = "Bluetooth Low Energy";

inline bool isBluetoothLowEnergy(const std::optional<std::string>& transport) {
    return transport && *transport == bluetoothLowEnergy;
}

} // namespace HIDTransport

} // namespace korvel

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel {

// How reports are shaped for one opened device: as built (behind a USB receiver), or always as a
// 20-byte long report (over Bluetooth Low Energy, which carries long reports only).
enum class HIDReportFraming { shortAndLong, longOnly };

namespace HIDReportFramingRules {

// From the device's "Transport" property.
HIDReportFraming forTransport(const std::optional<std::string>& transport);

// The bytes to send, or none when the report cannot be sent with this framing.
std::optional<std::vector<uint8_t>> frame(HIDReportFraming framing, std::span<const uint8_t> report);

// Whether an input report starting with `reportID` is processed at all.
bool accepts(HIDReportFraming framing, uint8_t reportID);

} // namespace HIDReportFramingRules

} // namespace korvel

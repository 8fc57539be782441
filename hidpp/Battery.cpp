/*
 * Builds the 0x1004 get-status request and turns its response into a percentage and a status case.
 * parseStatus relies on chargingStatus to translate byte 2.
 */
#include "hidpp/Battery.h"

#include "hidpp/FAPRequest.h"

namespace korvel {

std::vector<uint8_t> Battery::makeGetStatusRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1);
}

std::optional<BatteryStatus> Battery::chargingStatus(uint8_t raw) {
    switch (raw) {
    case 0: return BatteryStatus::discharging;
    case 1: return BatteryStatus::charging;
    case 2: return BatteryStatus::slowRecharge;
    case 3: return BatteryStatus::charged;
    case 4: return BatteryStatus::invalidBattery; // a charging error
    default: return std::nullopt;
    }
}

std::optional<Battery::Status> Battery::parseStatus(const FAPResponse& response) {
    const auto& p = response.params;
    // An out-of-range percentage rejects the whole reply rather than clamping it. For example,
    // params [85, x, 1] give {85, charging}, while [101, x, 1] give none.
    if (response.isError || p.size() < 3 || p[0] > 100) return std::nullopt;
    // Raw 2 becomes slowRecharge (0x1000 wire value 4), not almostFull, so callers must not
    // compare p[2] with rawValue.
    auto status = chargingStatus(p[2]);
    if (!status) return std::nullopt;
    return Status{p[0], *status};
}

} // namespace korvel

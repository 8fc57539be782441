#pragma once

#include "hidpp/BatteryStatus.h"
#include "hidpp/FAPResponse.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// Battery feature 0x1004.
struct Battery {
    struct Status {
        int percentage = 0;
        BatteryStatus status = BatteryStatus::discharging;
        bool operator==(const Status&) const = default;
    };

    // Function 1, get status: byte 3 0x11, no parameters.
    static std::vector<uint8_t> makeGetStatusRequest(uint8_t deviceIndex, uint8_t featureIndex);
    // 0x1004's charging status byte (0 discharging, 1 charging, 2 charging slowly, 3 charge complete,
    // 4 charging error) as a status case; none for 5 and above. Not 0x1000's table.
    static std::optional<BatteryStatus> chargingStatus(uint8_t raw);
    // [percentage, level, charging status, ...]. None on error, fewer than 3 bytes, p[0] above 100 or
    // an unknown charging status; p[1] is not read.
    static std::optional<Status> parseStatus(const FAPResponse& response);
};

} // namespace korvel

#pragma once

#include "hidpp/FAPResponse.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/SensorDPIList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Adjustable DPI feature 0x2201.
struct DPI {
    // Function 0 without parameters (byte 3 0x01); also the plain function-0 read of other features.
    static std::vector<uint8_t> makeGetSensorCountRequest(uint8_t deviceIndex, uint8_t featureIndex);
    // Function 1 (byte 3 0x11) with the sensor index.
    static std::vector<uint8_t> makeGetSensorDPIListRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                            uint8_t sensorIndex);
    // Function 2 (byte 3 0x21) with the sensor index.
    static std::vector<uint8_t> makeGetSensorDPIRequest(uint8_t deviceIndex, uint8_t featureIndex, uint8_t sensorIndex);
    // Function 3 (byte 3 0x31): sensor index, DPI big-endian. None when the DPI does not fit
    // 1 to 65535 (callers treat it like an unencodable rate).
    static std::optional<std::vector<uint8_t>> makeSetSensorDPIRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                                       uint8_t sensorIndex, int dpi);

    // Supported values ascending (HIDPPParsing::parseDPIList); empty on error.
    static std::vector<int> parseSensorDPIList(const FAPResponse& response);
    static std::vector<int> parseSensorDPIList(std::span<const uint8_t> params, bool isError);
    // The same list in range form; empty on error.
    static SensorDPIList parseSensorDPIRanges(const FAPResponse& response);
    // (current, default) or none.
    static std::optional<HIDPPParsing::SensorDPI> parseSensorDPI(const FAPResponse& response);
};

} // namespace korvel

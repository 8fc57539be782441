/*
 * Builds the four 0x2201 requests and decodes their responses, delegating the list and
 * current-value parsing to HIDPPParsing and SensorDPIList. Each decoder first turns an error
 * response into an empty or absent result, so the shared parsers only ever see parameters from
 * successful replies.
 */
#include "hidpp/DPI.h"

#include "hidpp/FAPRequest.h"

namespace korvel {

std::vector<uint8_t> DPI::makeGetSensorCountRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 0, 1);
}

std::vector<uint8_t> DPI::makeGetSensorDPIListRequest(uint8_t deviceIndex, uint8_t featureIndex, uint8_t sensorIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1, {sensorIndex});
}

std::vector<uint8_t> DPI::makeGetSensorDPIRequest(uint8_t deviceIndex, uint8_t featureIndex, uint8_t sensorIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 2, 1, {sensorIndex});
}

std::optional<std::vector<uint8_t>> DPI::makeSetSensorDPIRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                                 uint8_t sensorIndex, int dpi) {
    // Checking before encoding keeps the shifts from truncating. For example, 1600 (0x0640)
    // encodes as sensor, 0x06, 0x40, while 0 or 70000 give none.
    if (dpi < 1 || dpi > 0xFFFF) return std::nullopt;
    return FAPRequest::build(deviceIndex, featureIndex, 3, 1,
                             {sensorIndex, static_cast<uint8_t>(dpi >> 8), static_cast<uint8_t>(dpi & 0xFF)});
}

std::vector<int> DPI::parseSensorDPIList(const FAPResponse& response) {
    // Forwards to the span overload, so callers that hold raw parameters and an error flag get the
    // same check.
    return parseSensorDPIList(response.params, response.isError);
}

std::vector<int> DPI::parseSensorDPIList(std::span<const uint8_t> params, bool isError) {
    // An error response's parameters are never parsed as a DPI list.
    if (isError) return {};
    return HIDPPParsing::parseDPIList(params);
}

SensorDPIList DPI::parseSensorDPIRanges(const FAPResponse& response) {
    if (response.isError) return {};
    return SensorDPIList::parse(response.params);
}

std::optional<HIDPPParsing::SensorDPI> DPI::parseSensorDPI(const FAPResponse& response) {
    if (response.isError) return std::nullopt;
    return HIDPPParsing::parseSensorDPI(response.params);
}

} // namespace korvel

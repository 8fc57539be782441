#pragma once

#include "hidpp/FAPResponse.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Device name feature 0x0005. The length read is function 0 without parameters
// (DPI::makeGetSensorCountRequest gives the same bytes).
struct DeviceName {
    // Parameter bytes in one name reply.
    static constexpr int maxChunkLength = 16;

    // Function 1 (byte 3 0x11) with the index of the first character wanted; also the feature-set
    // feature's get-entry request.
    static std::vector<uint8_t> makeGetNameChunkRequest(uint8_t deviceIndex, uint8_t featureIndex, uint8_t charIndex);
    // p[0]; none on error or no parameters.
    static std::optional<uint8_t> parseNameLength(const FAPResponse& response);
    // Up to min(parameter count, maxLength) bytes, stopping before a zero byte, as ASCII; the empty text
    // when nothing is wanted or the chunk starts with 0; none on error or a byte of 0x80 or above.
    static std::optional<std::string> parseNameChunk(const FAPResponse& response, int maxLength);
};

} // namespace korvel

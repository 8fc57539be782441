#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace korvel {

// Builder of HID++ 2.0 long requests.
struct FAPRequest {
    // [0x11, deviceIndex, featureIndex, (functionID << 4 | softwareID & 0x0F) & 0xFF, params...] padded to
    // 20 bytes; parameters beyond 16 are dropped.
    static std::vector<uint8_t> build(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionID, uint8_t softwareID,
                                      std::span<const uint8_t> params = {});
    static std::vector<uint8_t> build(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionID, uint8_t softwareID,
                                      std::initializer_list<uint8_t> params) {
        return build(deviceIndex, featureIndex, functionID, softwareID,
                     std::span<const uint8_t>(params.begin(), params.size()));
    }
};

} // namespace korvel

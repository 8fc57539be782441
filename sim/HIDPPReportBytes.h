#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel::sim {

// Byte layouts shared by the simulated devices: the two HID++ report forms and their error replies.
struct HIDPPReportBytes {
    static constexpr uint8_t shortReportID = 0x10;
    static constexpr uint8_t longReportID = 0x11;
    static constexpr std::size_t shortReportLength = 7;
    static constexpr std::size_t longReportLength = 20;

    // [id, index, b2, b3, params...], zero-padded to the form's length; extra parameters are cut.
    static std::vector<uint8_t> shortReport(uint8_t deviceIndex, uint8_t byte2, uint8_t byte3,
                                            std::span<const uint8_t> params = {});
    static std::vector<uint8_t> longReport(uint8_t deviceIndex, uint8_t byte2, uint8_t byte3,
                                           std::span<const uint8_t> params = {});

    // [0x11, index, 0xFF, feature index, function|software id, code, zeros].
    static std::vector<uint8_t> hidpp20Error(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionAndSoftwareID,
                                             uint8_t code);
    // [0x10, index, 0x8F, request byte 2, request byte 3, code, 0x00].
    static std::vector<uint8_t> hidpp10Error(uint8_t deviceIndex, uint8_t requestByte2, uint8_t requestByte3,
                                             uint8_t code);
};

} // namespace korvel::sim

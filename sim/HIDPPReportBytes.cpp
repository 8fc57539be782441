/*
 * Builds HID++ reports as byte vectors for the simulated devices. Short and long forms both go
 * through one helper that writes the four header bytes and the parameters into a zero-filled
 * buffer of the form's length. The two error replies are a long and a short report whose byte 2 is
 * fixed.
 */
#include "sim/HIDPPReportBytes.h"

#include <algorithm>

namespace korvel::sim {

namespace {

std::vector<uint8_t> report(uint8_t reportID, std::size_t length, uint8_t deviceIndex, uint8_t byte2, uint8_t byte3,
                            std::span<const uint8_t> params) {
    std::vector<uint8_t> bytes(length, 0);
    bytes[0] = reportID;
    bytes[1] = deviceIndex;
    bytes[2] = byte2;
    bytes[3] = byte3;
    // Parameters fill from byte 4 and are cut at the form's end. A 7-byte short report keeps 3 of
    // them, so five parameters lose their last two, and a single parameter leaves bytes 5 and 6
    // zero.
    std::copy_n(params.begin(), std::min(params.size(), length - 4), bytes.begin() + 4);
    return bytes;
}

} // namespace

std::vector<uint8_t> HIDPPReportBytes::shortReport(uint8_t deviceIndex, uint8_t byte2, uint8_t byte3,
                                                   std::span<const uint8_t> params) {
    return report(shortReportID, shortReportLength, deviceIndex, byte2, byte3, params);
}

std::vector<uint8_t> HIDPPReportBytes::longReport(uint8_t deviceIndex, uint8_t byte2, uint8_t byte3,
                                                  std::span<const uint8_t> params) {
    return report(longReportID, longReportLength, deviceIndex, byte2, byte3, params);
}

std::vector<uint8_t> HIDPPReportBytes::hidpp20Error(uint8_t deviceIndex, uint8_t featureIndex,
                                                    uint8_t functionAndSoftwareID, uint8_t code) {
    const uint8_t params[] = {functionAndSoftwareID, code};
    return longReport(deviceIndex, 0xFF, featureIndex, params);
}

std::vector<uint8_t> HIDPPReportBytes::hidpp10Error(uint8_t deviceIndex, uint8_t requestByte2, uint8_t requestByte3,
                                                    uint8_t code) {
    const uint8_t params[] = {requestByte3, code};
    // The request's byte 2 moves to byte 3, and its byte 3 and the code fill bytes 4 and 5.
    return shortReport(deviceIndex, 0x8F, requestByte2, params);
}

} // namespace korvel::sim

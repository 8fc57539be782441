/*
 * Builds HID++ 1.0 error values from raw reports and renders their user text. The message is
 * computed once in the constructor and stored. This lets what() hand out a pointer that stays
 * valid for the object's lifetime.
 */
#include "hidpp/HIDPP10ErrorResponse.h"

#include <cstdio>

namespace korvel {

HIDPP10ErrorResponse::HIDPP10ErrorResponse(uint8_t deviceIndex, uint8_t requestSubID, uint8_t requestAddress,
                                           uint8_t errorCode)
    : deviceIndex(deviceIndex),
      requestSubID(requestSubID),
      requestAddress(requestAddress),
      errorCode(errorCode),
      message_(description()) {}

std::string HIDPP10ErrorResponse::description() const {
    char code[8];
    // Eight bytes hold "0x", two hex digits and the terminator; code 4 prints "0x04".
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(errorCode));
    const std::string slot = std::to_string(static_cast<unsigned>(deviceIndex));
    // Codes 0x04 and 0x09 give the unreachable text, 0x08 gives the no-device text, and any other
    // code gives the generic text.
    if (isDeviceUnreachable()) {
        return "The receiver cannot reach the device in slot " + slot + ". " +
               "It may be asleep, off, or out of range (HID++ 1.0 error " + code + ").";
    }
    if (isNoDevicePaired()) {
        return "The receiver has no device paired in slot " + slot + " (HID++ 1.0 error " + code + ").";
    }
    return "The receiver rejected the request for slot " + slot + " (HID++ 1.0 error " + code + ").";
}

std::optional<HIDPP10ErrorResponse> HIDPP10ErrorResponse::parse(std::span<const uint8_t> report, uint8_t deviceIndex) {
    auto error = parse(report);
    if (!error || error->deviceIndex != deviceIndex) return std::nullopt;
    return error;
}

std::optional<HIDPP10ErrorResponse> HIDPP10ErrorResponse::parse(std::span<const uint8_t> report) {
    if (report.size() < 6 || report[0] != 0x10 || report[2] != Code::errorSubID) return std::nullopt;
    return HIDPP10ErrorResponse(report[1], report[3], report[4], report[5]);
}

} // namespace korvel

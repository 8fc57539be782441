/*
 * Decodes the receiver's pairing-lock notification and turns the error code of a closed lock into
 * user text.
 */
#include "hidpp/UnifyingPairing.h"

#include "hidpp/HIDPP10Register.h"
#include "hidpp/HIDPPConstants.h"

namespace korvel {

namespace {

constexpr uint8_t receiverIndex = 0xFF;

} // namespace

std::optional<UnifyingPairing::LockStatus> UnifyingPairing::parseLockStatus(std::span<const uint8_t> report) {
    // Expected layout: short or long report ID, index 0xFF, sub-ID 0x4A, a flags byte whose bit 0
    // means open, then an error byte. Anything shorter or different is not a lock status.
    if (report.size() < 5 ||
        (report[0] != HIDPP10Register::shortReportID && report[0] != HIDPPConstants::longReportID) ||
        report[1] != receiverIndex || report[2] != lockStatusSubID) {
        return std::nullopt;
    }
    return LockStatus{(report[3] & 0x01) != 0, report[4]};
}

std::string UnifyingPairing::lockErrorText(uint8_t errorCode) {
    switch (errorCode) {
    case timedOut: return "No mouse was found to pair.";
    case unsupportedDevice: return "The receiver does not support this device.";
    case tooManyDevices: return "The receiver has no free slot.";
    case connectionSequenceTimedOut: return "The device did not answer in time.";
    // A code without its own text, such as 0x04, shows its decimal number, here 4.
    default: return "The receiver reported pairing error " + std::to_string(errorCode) + ".";
    }
}

} // namespace korvel

#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

namespace korvel {

// A HID++ 1.0 error reply [0x10, device index, 0x8F, sub id, address, code] as a thrown error value.
// what() and description() give the receiver's user text.
class HIDPP10ErrorResponse : public std::exception {
public:
    // The error codes the callers read.
    struct Code {
        static constexpr uint8_t errorSubID = 0x8F;
        static constexpr uint8_t invalidAddress = 0x02;
        static constexpr uint8_t connectionFailed = 0x04;
        static constexpr uint8_t unknownDevice = 0x08;
        static constexpr uint8_t resourceError = 0x09;
    };

    uint8_t deviceIndex;
    uint8_t requestSubID;
    uint8_t requestAddress;
    uint8_t errorCode;

    HIDPP10ErrorResponse(uint8_t deviceIndex, uint8_t requestSubID, uint8_t requestAddress, uint8_t errorCode);

    bool isNoDevicePaired() const { return errorCode == Code::unknownDevice; }
    bool isDeviceUnreachable() const { return errorCode == Code::connectionFailed || errorCode == Code::resourceError; }

    // The user text, computed from the fields (slot in decimal, code as 0x%02X).
    std::string description() const;
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const HIDPP10ErrorResponse& other) const {
        return deviceIndex == other.deviceIndex && requestSubID == other.requestSubID &&
               requestAddress == other.requestAddress && errorCode == other.errorCode;
    }

    // At least 6 bytes, report id 0x10, byte 2 0x8F, byte 1 the expected index; none otherwise.
    static std::optional<HIDPP10ErrorResponse> parse(std::span<const uint8_t> report, uint8_t deviceIndex);
    // The same tests without the index comparison; deviceIndex from byte 1.
    static std::optional<HIDPP10ErrorResponse> parse(std::span<const uint8_t> report);

private:
    std::string message_; // description() at construction, so what() stays valid
};

} // namespace korvel

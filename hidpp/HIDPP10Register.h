#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// HID++ 1.0 register requests and replies. A register value carries the address in its low
// byte and 0x200 for a long register; a request id carries the sub id in its high byte and the address in
// its low byte.
struct HIDPP10Register {
    static constexpr uint8_t shortReportID = 0x10;
    static constexpr uint8_t receiverDeviceIndex = 0xFF;
    static constexpr uint16_t notificationFlags = 0x0000;
    static constexpr uint16_t connectionState = 0x0002;
    static constexpr uint16_t devicePairing = 0x00B2;
    static constexpr uint16_t receiverInfo = 0x02B5;

    // First parameters of a GET of receiverInfo, per family: Unifying base + slot - 1,
    // Bolt base + slot.
    struct ReceiverInfoSubRegister {
        static constexpr uint8_t pairingInfo = 0x20;
        static constexpr uint8_t extendedPairingInfo = 0x30;
        static constexpr uint8_t deviceName = 0x40;
        static constexpr uint8_t boltPairingInfo = 0x50;
        static constexpr uint8_t boltDeviceName = 0x60;
    };

    // One parsed register reply: a data reply (payload) or an error reply (errorCode, empty payload).
    struct Response {
        uint8_t deviceIndex = 0;
        uint16_t requestID = 0;
        std::vector<uint8_t> payload;
        std::optional<uint8_t> errorCode;

        bool isError() const { return errorCode.has_value(); }
        bool operator==(const Response&) const = default;
    };

    static uint16_t getRequestID(uint16_t registerValue) {
        return static_cast<uint16_t>((registerValue & 0x2FF) | 0x8100);
    }
    static uint16_t setRequestID(uint16_t registerValue) {
        return static_cast<uint16_t>((registerValue & 0x2FF) | 0x8000);
    }

    // Short (7 bytes, 0x10) with fewer than 4 parameters, else long (20 bytes, 0x11); extra parameters
    // are dropped.
    static std::vector<uint8_t> request(uint16_t requestID, uint8_t deviceIndex, std::span<const uint8_t> params);
    static std::vector<uint8_t> makeGetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                               std::span<const uint8_t> params = {});
    static std::vector<uint8_t> makeGetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                               std::initializer_list<uint8_t> params) {
        return makeGetRequest(registerValue, deviceIndex, std::span<const uint8_t>(params.begin(), params.size()));
    }
    static std::vector<uint8_t> makeSetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                               std::span<const uint8_t> params = {});
    static std::vector<uint8_t> makeSetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                               std::initializer_list<uint8_t> params) {
        return makeSetRequest(registerValue, deviceIndex, std::span<const uint8_t>(params.begin(), params.size()));
    }

    // Accepts the device index and its complement (index ^ 0xFF); never throws.
    static std::optional<Response> parseResponse(std::span<const uint8_t> report, uint8_t deviceIndex,
                                                 uint16_t requestID);
    static std::optional<Response> parseGetResponse(std::span<const uint8_t> report, uint8_t deviceIndex,
                                                    uint16_t registerValue);
    static std::optional<Response> parseSetResponse(std::span<const uint8_t> report, uint8_t deviceIndex,
                                                    uint16_t registerValue);
};

} // namespace korvel

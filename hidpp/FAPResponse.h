#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// One parsed HID++ 2.0 long reply. An error reply is not re-ordered: its functionID and
// softwareID are the nibbles of byte 3 and its params begin with the failed function byte and the code.
struct FAPResponse {
    uint8_t deviceIndex = 0;
    uint8_t featureIndex = 0;
    uint8_t functionID = 0;
    uint8_t softwareID = 0;
    std::vector<uint8_t> params;
    bool isError = false;
    std::optional<uint8_t> errorCode;

    bool operator==(const FAPResponse&) const = default;

    // None for fewer than 4 bytes or a report id other than 0x11.
    static std::optional<FAPResponse> parse(std::span<const uint8_t> report);
    // As parse, and none when the reply's device index differs from the given one.
    static std::optional<FAPResponse> parse(std::span<const uint8_t> report, uint8_t deviceIndex);
    // Throws HIDPP10ErrorResponse when the report is a HID++ 1.0 error for the given index; else as
    // parse(report, deviceIndex).
    static std::optional<FAPResponse> parseCheckingHIDPP10Error(std::span<const uint8_t> report, uint8_t deviceIndex);

    // The params, or none for an error reply.
    std::optional<std::vector<uint8_t>> successParams() const;
};

} // namespace korvel

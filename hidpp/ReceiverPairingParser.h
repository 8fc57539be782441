#pragma once

#include "hidpp/ReceiverPairingInfo.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvel {

// Parsers of the receiver-information sub-register payloads (bytes 4 to 19 of the long reply) of
// Unifying and Bolt receivers. None of them throws.
struct ReceiverPairingParser {
    // Unifying 0x20 + slot - 1: p[2] interval ms, p[3..4] product id big-endian, p[7] kind; 8 bytes.
    static std::optional<ReceiverPairingInfo> parsePairingInfo(std::span<const uint8_t> payload, uint8_t deviceIndex,
                                                               std::optional<std::string> name,
                                                               std::optional<std::string> serial);
    // Bolt 0x50 + slot: p[1] kind, p[2..3] product id little-endian, p[4..7] serial; 8 bytes.
    static std::optional<ReceiverPairingInfo>
    parseExtendedPairingInfo(std::span<const uint8_t> payload, uint8_t deviceIndex, std::optional<std::string> name);
    // Unifying 0x30 + slot - 1: hex of p[1..4]; none below 5 bytes.
    static std::optional<std::string> parseSerialNumber(std::span<const uint8_t> payload);
    // Unifying 0x40 + slot - 1: p[1] length, p[2..] name.
    static std::optional<std::string> parseDeviceName(std::span<const uint8_t> payload);
    // Bolt 0x60 + slot (part 0x01): p[1] part, p[2] length, p[3..] name.
    static std::optional<std::string> parseBoltDeviceName(std::span<const uint8_t> payload);

    // "%02X" of each byte of bytes[from, to) (to exclusive, both clamped to the size), no separator.
    static std::string hexString(std::span<const uint8_t> bytes, size_t from, size_t to);
    // ASCII of bytes[from, to) (to exclusive, clamped) up to the first zero byte; none when that leaves no
    // byte or a byte is 0x80 or above.
    static std::optional<std::string> decodeName(std::span<const uint8_t> bytes, size_t from, size_t to);
};

} // namespace korvel

/*
 * Decodes receiver pairing payloads into ReceiverPairingInfo records and into name and serial
 * strings, giving none for short or empty input. A Unifying record comes from separate pairing,
 * serial and name replies, so the caller parses the name and serial first and passes them into
 * parsePairingInfo. The Bolt record carries its serial itself and takes only the name. hexString
 * and decodeName are the shared byte-to-text steps.
 */
#include "hidpp/ReceiverPairingParser.h"

#include <algorithm>
#include <cstdio>

namespace korvel {

std::optional<ReceiverPairingInfo> ReceiverPairingParser::parsePairingInfo(std::span<const uint8_t> p,
                                                                           uint8_t deviceIndex,
                                                                           std::optional<std::string> name,
                                                                           std::optional<std::string> serial) {
    // A zero product id gives none, which keeps wirelessPID non-zero in every parsed record.
    if (p.size() < 8 || (p[3] == 0 && p[4] == 0)) return std::nullopt;
    ReceiverPairingInfo info;
    info.deviceIndex = deviceIndex;
    // The product id is big-endian here: p[3]=0x12 and p[4]=0x34 give 0x1234. An interval byte of
    // 0 leaves the interval absent.
    info.wirelessPID = static_cast<uint16_t>(p[3] << 8 | p[4]);
    info.name = std::move(name);
    info.kindCode = static_cast<uint8_t>(p[7] & 0x0F);
    info.serial = std::move(serial);
    if (p[2] != 0) info.pollingIntervalMilliseconds = p[2];
    return info;
}

std::optional<ReceiverPairingInfo> ReceiverPairingParser::parseExtendedPairingInfo(std::span<const uint8_t> p,
                                                                                   uint8_t deviceIndex,
                                                                                   std::optional<std::string> name) {
    if (p.size() < 8 || (p[2] == 0 && p[3] == 0)) return std::nullopt;
    ReceiverPairingInfo info;
    info.deviceIndex = deviceIndex;
    // The product id is little-endian here, unlike the Unifying record: p[2]=0x34 and p[3]=0x12
    // give 0x1234. No interval is read, so it stays absent.
    info.wirelessPID = static_cast<uint16_t>(p[2] | p[3] << 8);
    info.name = std::move(name);
    info.kindCode = static_cast<uint8_t>(p[1] & 0x0F);
    // The size check guarantees that p[4..7] exist, so the serial is always 8 hex digits.
    info.serial = hexString(p, 4, 8);
    return info;
}

std::optional<std::string> ReceiverPairingParser::parseSerialNumber(std::span<const uint8_t> p) {
    if (p.size() < 5) return std::nullopt;
    return hexString(p, 1, 5);
}

std::optional<std::string> ReceiverPairingParser::parseDeviceName(std::span<const uint8_t> p) {
    if (p.size() < 3) return std::nullopt;
    // The size check keeps p.size() - 2 from underflowing. A declared length longer than the
    // payload is cut, so p[1]=20 in 16 bytes reads 14 bytes.
    const size_t n = std::min<size_t>(p[1], p.size() - 2);
    if (n == 0) return std::nullopt;
    return decodeName(p, 2, 2 + n);
}

std::optional<std::string> ReceiverPairingParser::parseBoltDeviceName(std::span<const uint8_t> p) {
    if (p.size() < 4) return std::nullopt;
    const size_t length = p[2];
    size_t n = 0;
    // A length of 14 or more reads at most 14 bytes, and fewer when the payload is shorter. With
    // at least 4 bytes that count is never 0, so only the short-length branch needs the zero
    // check.
    if (length >= 14) {
        n = p.size() >= 17 ? 14 : p.size() - 3;
    } else {
        n = std::min(length, p.size() - 3);
        if (n == 0) return std::nullopt;
    }
    return decodeName(p, 3, 3 + n);
}

std::string ReceiverPairingParser::hexString(std::span<const uint8_t> bytes, size_t from, size_t to) {
    // Clamping 'to' makes a short span yield fewer digits instead of reading past the end. A
    // 'from' at or past 'to' gives an empty string.
    to = std::min(to, bytes.size());
    std::string text;
    for (size_t i = from; i < to; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(bytes[i]));
        text += digits;
    }
    return text;
}

std::optional<std::string> ReceiverPairingParser::decodeName(std::span<const uint8_t> bytes, size_t from, size_t to) {
    to = std::min(to, bytes.size());
    std::string name;
    for (size_t i = from; i < to && bytes[i] != 0; ++i) {
        // Any byte of 0x80 or above rejects the whole name rather than being skipped.
        if (bytes[i] >= 0x80) return std::nullopt;
        name.push_back(static_cast<char>(bytes[i]));
    }
    // A zero at the first position leaves the name empty, which gives none.
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace korvel

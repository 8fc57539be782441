#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// One paired device of a receiver slot as the receiver reports it.
struct ReceiverPairingInfo {
    uint8_t deviceIndex = 0;  // the slot, 1 to 6
    uint16_t wirelessPID = 0; // never 0 in a parsed record
    std::optional<std::string> name;
    std::optional<uint8_t> kindCode;                // low four bits of the kind byte
    std::optional<std::string> serial;              // 8 upper-case hex digits
    std::optional<int> pollingIntervalMilliseconds; // absent when the receiver reports 0

    bool operator==(const ReceiverPairingInfo&) const = default;
};

} // namespace korvel

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvel {

// What a Unifying receiver says about its pairing lock (register 0xB2): the lock-status
// notification 0x4A it sends at index 0xFF when the lock opens or closes. Pure value code.
struct UnifyingPairing {
    static constexpr uint8_t lockStatusSubID = 0x4A;
    // Error codes of a lock that closed.
    static constexpr uint8_t noError = 0x00;
    static constexpr uint8_t timedOut = 0x01;
    static constexpr uint8_t unsupportedDevice = 0x02;
    static constexpr uint8_t tooManyDevices = 0x03;
    static constexpr uint8_t connectionSequenceTimedOut = 0x06;

    // The one line shown for as long as the lock is open.
    static constexpr const char* instruction = "Switch on the mouse to pair, or switch it off and on again";

    struct LockStatus {
        bool isOpen = false;
        uint8_t errorCode = noError;
        bool operator==(const LockStatus&) const = default;
    };

    // None when the report is not the receiver's lock status.
    static std::optional<LockStatus> parseLockStatus(std::span<const uint8_t> report);
    // The user text of a lock that closed with `errorCode` (not noError).
    static std::string lockErrorText(uint8_t errorCode);
};

} // namespace korvel

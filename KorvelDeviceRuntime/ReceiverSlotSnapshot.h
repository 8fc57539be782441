#pragma once

#include "hidpp/ReceiverPairingInfo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// What one probe of a receiver slot found.
struct ReceiverSlotState {
    enum class Kind {
        live,         // a device answered; the pairing record when one was read
        paired,       // the receiver holds a pairing record; the device did not answer
        unknown,      // nothing usable was read
        disconnected, // the receiver reports the slot empty
    };

    Kind kind = Kind::unknown;
    std::optional<ReceiverPairingInfo> pairing;

    static ReceiverSlotState live(std::optional<ReceiverPairingInfo> pairing) {
        return {Kind::live, std::move(pairing)};
    }
    static ReceiverSlotState paired(ReceiverPairingInfo pairing) { return {Kind::paired, std::move(pairing)}; }
    static ReceiverSlotState unknown() { return {Kind::unknown, std::nullopt}; }
    static ReceiverSlotState disconnected() { return {Kind::disconnected, std::nullopt}; }

    bool operator==(const ReceiverSlotState&) const = default;
};

// One receiver slot as a slot probe saw it.
struct ReceiverSlotSnapshot {
    int64_t generation = 0; // the discovery generation of the probe
    std::string transportRuntimeID;
    uint16_t transportProductID = 0;
    uint8_t deviceIndex = 0; // the slot
    ReceiverSlotState state;

    bool operator==(const ReceiverSlotSnapshot&) const = default;
};

} // namespace korvel

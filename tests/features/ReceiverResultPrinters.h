/*
 * Lets gtest print the receiver result types in failed expectations: a probe result as its raw
 * value, an inventory result as paired(slot, pid, serial), disconnected or unknown.
 */
#pragma once

#include "features/ReceiverSlotInventoryResult.h"
#include "features/ReceiverSlotProbeResult.h"

#include <ios>
#include <ostream>

namespace korvel {

// Readable failure messages for the receiver use cases' results.
inline void PrintTo(ReceiverSlotProbeResult result, std::ostream* out) { *out << rawValue(result); }

inline void PrintTo(const ReceiverSlotInventoryResult& result, std::ostream* out) {
    switch (result.kind()) {
    case ReceiverSlotInventoryResult::Kind::paired: {
        // int() prints the slot as a number rather than a character, std::dec undoes std::hex
        // after the PID, and a missing serial prints as -.
        const auto& r = *result.record();
        *out << "paired(slot " << int(r.deviceIndex) << ", pid 0x" << std::hex << r.wirelessPID << std::dec
             << ", serial " << r.serial.value_or("-") << ")";
        return;
    }
    case ReceiverSlotInventoryResult::Kind::disconnected: *out << "disconnected"; return;
    case ReceiverSlotInventoryResult::Kind::unknown: *out << "unknown"; return;
    }
}

} // namespace korvel

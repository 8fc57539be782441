#pragma once

#include "KorvelDeviceRuntime/ReceiverSlotSnapshot.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace korvel {

// What the probe of one HID device found: the Bluetooth index (none or one), or the six slots of a
// receiver in ascending order.
struct TargetProbeResult {
    struct Bluetooth {
        std::vector<uint8_t> deviceIndexes;
        bool operator==(const Bluetooth&) const = default;
    };
    struct Receiver {
        std::vector<ReceiverSlotSnapshot> snapshots;
        bool operator==(const Receiver&) const = default;
    };

    std::variant<Bluetooth, Receiver> value;

    static TargetProbeResult bluetooth(std::vector<uint8_t> deviceIndexes) {
        return TargetProbeResult{Bluetooth{std::move(deviceIndexes)}};
    }
    static TargetProbeResult receiver(std::vector<ReceiverSlotSnapshot> snapshots) {
        return TargetProbeResult{Receiver{std::move(snapshots)}};
    }

    bool operator==(const TargetProbeResult&) const = default;
};

} // namespace korvel

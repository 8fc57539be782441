#pragma once

#include "KorvelDeviceRuntime/ReceiverSlotSnapshot.h"
#include "hid/HIDDeviceHandle.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace korvel {

// The candidate indexes of one opened HID device: a direct mouse's index (none or one), or a
// receiver's six slots.
struct TargetProbeResult {
    enum class Kind { bluetooth, receiver };

    Kind kind = Kind::bluetooth;
    std::vector<uint8_t> deviceIndexes;            // bluetooth only
    std::vector<ReceiverSlotSnapshot> snapshots;   // receiver only: slots 1 to 6, ascending
    std::map<uint8_t, HIDReport> slotProbeReplies; // receiver only: each live slot's answer to its root probe

    static TargetProbeResult bluetooth(std::vector<uint8_t> deviceIndexes) {
        return {Kind::bluetooth, std::move(deviceIndexes), {}, {}};
    }
    static TargetProbeResult receiver(std::vector<ReceiverSlotSnapshot> snapshots) {
        return {Kind::receiver, {}, std::move(snapshots), {}};
    }

    bool operator==(const TargetProbeResult&) const = default;
};

// What a feature probe of one device index found: no features when the index is unusable.
struct DeviceFeatureProbeResult {
    std::optional<std::map<uint16_t, uint8_t>> features;
    bool featureSetIsAuthoritative = false; // the whole feature set was enumerated

    bool operator==(const DeviceFeatureProbeResult&) const = default;
};

} // namespace korvel

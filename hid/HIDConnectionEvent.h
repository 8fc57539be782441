/*
 * Holds one of three event kinds in one struct. Each factory fills only the fields of its kind and
 * leaves the others at zero, none or empty. The subscriber is expected to read only the fields of
 * the kind it was given.
 */
#pragma once

#include "hid/HIDDeviceRef.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvel {

// What the HID manager tells its one subscriber.
struct HIDConnectionEvent {
    enum class Kind { deviceConnected, consumerBarrier, deviceDisconnected };

    Kind kind;
    // deviceConnected
    int64_t vendorID = 0;
    int64_t productID = 0;
    std::optional<std::string> name;
    std::optional<HIDDeviceRef> device;
    // consumerBarrier: safe to call from any thread, more than once
    std::function<void()> acknowledge;

    static HIDConnectionEvent deviceConnected(int64_t vendorID, int64_t productID, std::optional<std::string> name,
                                              HIDDeviceRef device) {
        // Aggregate initialisation follows field declaration order: kind, the IDs, name, device,
        // then acknowledge.
        return HIDConnectionEvent{Kind::deviceConnected, vendorID, productID, std::move(name), std::move(device), {}};
    }
    static HIDConnectionEvent consumerBarrier(std::function<void()> acknowledge) {
        // Only this kind carries an acknowledge callback; the other factories leave it empty.
        return HIDConnectionEvent{Kind::consumerBarrier, 0, 0, std::nullopt, std::nullopt, std::move(acknowledge)};
    }
    static HIDConnectionEvent deviceDisconnected() {
        return HIDConnectionEvent{Kind::deviceDisconnected, 0, 0, std::nullopt, std::nullopt, {}};
    }
};

} // namespace korvel

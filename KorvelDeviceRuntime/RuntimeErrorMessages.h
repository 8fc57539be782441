#pragma once

#include "hid/HIDPermissions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// The user-facing texts the runtime puts into its runtime error: missing device access (with the
// one remedy, the udev rule's commands), no Logitech device at all, and a receiver whose paired
// device cannot be reached.
struct RuntimeErrorMessages {
    // The first sentence of every device-access text, and only of those: what marks a text as one.
    static constexpr const char* deviceAccessLead = "Device access is not enabled for Korvel.";
    // No Logitech hidraw node to check: nothing is plugged in, which says nothing about access.
    static constexpr const char* noDeviceConnected = "No Logitech receiver or mouse is connected.";

    // The access check was denied, or an open was refused for permission.
    static const std::string& inputMonitoringNotEnabled();

    // True for a text that carries the device-access text (`inputMonitoringNotEnabled`).
    static bool isDeviceAccessIssue(std::string_view text);

    // The text unchanged unless access is denied; then followed by one space and the access text.
    static std::string appendingInputMonitoringHint(const std::string& text,
                                                    HIDPermissions::InputMonitoringState inputMonitoring);

    static std::string receiverNoFeaturesMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
    static std::string receiverNoResponseMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
};

} // namespace korvel

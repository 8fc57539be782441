/*
 * Builds the user-facing runtime error texts: a fixed device-access text, a test that spots that
 * text inside any message by its lead sentence, and receiver messages that carry the access text
 * only when the access check was denied. Every access text starts with deviceAccessLead, so
 * isDeviceAccessIssue recognises both the bare text and any message that carries it as a hint.
 */
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "hid/UdevRule.h"

#include <fmt/format.h>

namespace korvel {

const std::string& RuntimeErrorMessages::inputMonitoringNotEnabled() {
    // Built once on the first call and kept for the process, so every caller gets the same
    // reference. The lead comes first so that isDeviceAccessIssue can find it.
    static const std::string text = std::string(deviceAccessLead) +
                                    " Linux does not let you open the Logitech receiver or mouse (its hidraw node). " +
                                    UdevRule::remedy();
    return text;
}

bool RuntimeErrorMessages::isDeviceAccessIssue(std::string_view text) {
    return text.find(deviceAccessLead) != std::string_view::npos;
}

std::string RuntimeErrorMessages::appendingInputMonitoringHint(const std::string& text,
                                                               HIDPermissions::InputMonitoringState inputMonitoring) {
    // "Unknown" found no Logitech node to check: no hint, since nothing says access is missing.
    if (inputMonitoring != HIDPermissions::InputMonitoringState::denied) return text;
    return text + " " + inputMonitoringNotEnabled();
}

std::string RuntimeErrorMessages::receiverNoFeaturesMessage(uint16_t receiverProductID,
                                                            HIDPermissions::InputMonitoringState inputMonitoring) {
    // The product id prints as four upper-case hex digits, so 0x2 shows as 0x0002 and 0x1A2B as
    // 0x1A2B.
    return appendingInputMonitoringHint(
        fmt::format("Korvel reached the Logitech USB receiver (PID 0x{:04X}), but the paired device did not report "
                    "any HID++ features for battery, DPI, polling, or buttons.",
                    receiverProductID),
        inputMonitoring);
}

std::string RuntimeErrorMessages::receiverNoResponseMessage(uint16_t receiverProductID,
                                                            HIDPermissions::InputMonitoringState inputMonitoring) {
    return appendingInputMonitoringHint(
        fmt::format("Korvel can see the Logitech USB receiver (PID 0x{:04X}), but it did not receive a HID++ "
                    "response from a paired mouse. Wake or reconnect the mouse, make sure it is paired to this "
                    "receiver, then refresh.",
                    receiverProductID),
        inputMonitoring);
}

} // namespace korvel

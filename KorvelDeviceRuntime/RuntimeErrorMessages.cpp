#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include <fmt/format.h>

namespace korvel {

std::string RuntimeErrorMessages::appendingInputMonitoringHint(const std::string& text,
                                                               HIDPermissions::InputMonitoringState inputMonitoring) {
    switch (inputMonitoring) {
    case HIDPermissions::InputMonitoringState::granted: return text;
    case HIDPermissions::InputMonitoringState::denied: return text + " " + inputMonitoringNotEnabled;
    case HIDPermissions::InputMonitoringState::unknown: return text + " " + inputMonitoringNotConfirmed;
    }
    return text;
}

std::string RuntimeErrorMessages::receiverNoFeaturesMessage(uint16_t receiverProductID,
                                                            HIDPermissions::InputMonitoringState inputMonitoring) {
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

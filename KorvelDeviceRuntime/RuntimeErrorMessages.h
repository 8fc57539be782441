#pragma once

#include "hid/HIDPermissions.h"

#include <cstdint>
#include <string>

namespace korvel {

// The user-facing texts the runtime puts into its runtime error: the missing Input Monitoring
// permission, and a receiver whose paired device cannot be reached.
struct RuntimeErrorMessages {
    static constexpr const char* inputMonitoringNotEnabled =
        "Input Monitoring is not enabled for Korvel.app. macOS does not allow Korvel to turn this on automatically; "
        "add or enable Korvel.app in System Settings, then quit and reopen Korvel.";
    static constexpr const char* inputMonitoringNotConfirmed =
        "Input Monitoring permission is not confirmed for Korvel.app. macOS does not allow Korvel to turn this on "
        "automatically; add or enable Korvel.app in System Settings, then quit and reopen Korvel.";

    // The text unchanged when access is granted; else followed by one space and the permission text.
    static std::string appendingInputMonitoringHint(const std::string& text,
                                                    HIDPermissions::InputMonitoringState inputMonitoring);

    static std::string receiverNoFeaturesMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
    static std::string receiverNoResponseMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
};

} // namespace korvel

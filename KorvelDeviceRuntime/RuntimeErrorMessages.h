#pragma once

#include "hid/HIDPermissions.h"

#include <cstdint>
#include <string>

namespace korvel {

// The user-facing texts the runtime puts into its runtime error: the missing device access (the
// udev rule, installed with the command of UdevRule), and a receiver whose paired device cannot be
// reached.
struct RuntimeErrorMessages {
    static constexpr const char* inputMonitoringNotEnabled =
        "Device access is not enabled for Korvel. Linux does not let Korvel turn this on automatically; install "
        "the udev rule /etc/udev/rules.d/70-korvel.rules as root (install -m 0644 packaging/udev/70-korvel.rules "
        "/etc/udev/rules.d/ && udevadm control --reload && udevadm trigger), then unplug and replug the receiver.";
    static constexpr const char* inputMonitoringNotConfirmed =
        "Device access permission is not confirmed for Korvel. Linux does not let Korvel turn this on "
        "automatically; install the udev rule /etc/udev/rules.d/70-korvel.rules as root (install -m 0644 "
        "packaging/udev/70-korvel.rules /etc/udev/rules.d/ && udevadm control --reload && udevadm trigger), then "
        "unplug and replug the receiver.";

    // The text unchanged when access is granted; else followed by one space and the permission text.
    static std::string appendingInputMonitoringHint(const std::string& text,
                                                    HIDPermissions::InputMonitoringState inputMonitoring);

    static std::string receiverNoFeaturesMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
    static std::string receiverNoResponseMessage(uint16_t receiverProductID,
                                                 HIDPermissions::InputMonitoringState inputMonitoring);
};

} // namespace korvel

#pragma once

namespace korvel {

// Linux grants device access and synthetic input through our udev rule, not through a prompt: where
// the rule goes and the command that installs it (run as root from Korvel's source folder).
namespace UdevRule {

inline constexpr const char* rulePath = "/etc/udev/rules.d/70-korvel.rules";
inline constexpr const char* installCommand =
    "install -m 0644 packaging/udev/70-korvel.rules /etc/udev/rules.d/ && udevadm control --reload && "
    "udevadm trigger";
// The rule's line that opens /dev/uinput to the user at the seat.
inline constexpr const char* uinputLine = R"(SUBSYSTEM=="misc", KERNEL=="uinput", TAG+="uaccess", )"
                                          R"(OPTIONS+="static_node=uinput")";

} // namespace UdevRule

} // namespace korvel

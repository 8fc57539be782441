#pragma once

#include "Korvel/orchestrator/SettingApplyStatus.h"
#include "Korvel/shell/ContrastingForeground.h"
#include "Korvel/shell/ControlColor.h"
#include "hid/UdevRule.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The badge beside a device setting: only the kind of status shows, never the message that
// `unsupported` and `failed` carry. The word is also the accessibility label.
struct SettingStatusBadgeAppearance {
    std::string word;
    ControlColor dotColor;

    static SettingStatusBadgeAppearance of(const SettingApplyStatus& status);
    bool operator==(const SettingStatusBadgeAppearance&) const = default;
};

// True when a capability message is about the device-access permission: it contains "input
// monitoring", "permission" or "not enabled", whatever the case of its letters.
bool isInputMonitoringIssue(std::string_view message);

// The notice in place of a control that cannot work yet. A permission issue shows a fixed sentence
// and a button instead of the message.
struct CapabilityUnavailableNotice {
    static constexpr const char* inputMonitoringSentence =
        "Enable device access to unlock this control for the connected mouse.";
    static constexpr const char* enableButtonTitle = "Enable Device Access";
    static constexpr const char* enableButtonSymbol = "hand.raised";

    std::string symbol;
    ControlColor symbolColor;
    std::string text;
    bool showsEnableButton = false;

    static CapabilityUnavailableNotice of(std::string_view message);
    bool operator==(const CapabilityUnavailableNotice&) const = default;
};

// Where device access is granted on Linux, in place of a settings pane: the udev rule and the
// command that installs it.
struct InputMonitoringSettings {
    static constexpr const char* title = "Device Access";
    static constexpr const char* rulePath = UdevRule::rulePath;
    static constexpr const char* installCommand = UdevRule::installCommand;
    // What the user reads when the settings are asked for.
    static std::string instructions();
};

// Where synthetic input (the keys and clicks of button actions) is granted: write access to
// /dev/uinput, through its line of the same udev rule.
struct InputAccessSettings {
    static constexpr const char* title = "Input Access";
    static std::string instructions();
};

// A selectable value among several. The text colour over the accent fill must reach this contrast.
struct KorvelValueChipAppearance {
    static constexpr double minimumContrastRatio = 4.5;

    ContrastingForeground::Result textColor = ContrastingForeground::Result::primary;
    ControlColor fill;
    std::string accessibilityValue;
    bool hasSelectedTrait = false;

    static KorvelValueChipAppearance of(bool isSelected, ContrastingForeground::RGB accent);
    bool operator==(const KorvelValueChipAppearance&) const = default;
};

// Whether a setup step is done, still in progress, or needs the user.
enum class KorvelSetupState {
    complete,
    waiting,
    actionNeeded,
};

struct KorvelSetupStateIndicator {
    std::string symbol;
    ControlColor color;

    static KorvelSetupStateIndicator of(KorvelSetupState state);
    bool operator==(const KorvelSetupStateIndicator&) const = default;
};

} // namespace korvel

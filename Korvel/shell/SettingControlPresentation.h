#pragma once

#include "Korvel/orchestrator/SettingApplyStatus.h"
#include "Korvel/shell/ContrastingForeground.h"
#include "Korvel/shell/ControlColor.h"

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

// True when a capability message is the runtime's device-access text (access denied, or an open
// refused for permission), not merely a message that names a permission.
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
// commands that install it (`UdevRule::remedy`).
struct InputMonitoringSettings {
    static constexpr const char* title = "Device Access";
    // With the rule installed and no Logitech node to check yet, what is missing is the device.
    static constexpr const char* waitingForDevice =
        "Korvel's udev rule is installed. Plug in the Logitech receiver or switch on the mouse.";
    // What the user reads when the settings are asked for.
    static std::string instructions();
};

// Where synthetic input (the keys and clicks of button actions) is granted: write access to
// /dev/uinput, through the same rule and the same commands.
struct InputAccessSettings {
    static constexpr const char* title = "Input Access";
    static std::string instructions();
};

// The window of either: the instructions above its commands, which it shows apart, in a fixed-width
// box with a button that copies them, so the rule installs without the source folder.
struct UdevRuleWindowContent {
    static constexpr const char* copyButtonTitle = "Copy Commands";

    std::string title;
    std::string text;
    std::string commands;

    static UdevRuleWindowContent deviceAccess();
    static UdevRuleWindowContent inputAccess();
    bool operator==(const UdevRuleWindowContent&) const = default;
};

// What the user reads when a link (a web page, a mail draft, a folder) cannot be opened: the
// desktop's opener could not be started, or it started and ended in failure. The log has the reason.
struct LinkOpenFailure {
    static constexpr const char* title = "Link Not Opened";
    static std::string message(const std::string& url);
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

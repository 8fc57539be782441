/*
 * Maps setting and setup states to the labels, symbols and colour roles the settings controls
 * show. It also builds the udev-rule explanations and the link-failure message. Each function
 * depends only on its argument and the UdevRule texts.
 */
#include "Korvel/shell/SettingControlPresentation.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/UdevRule.h"

namespace korvel {
namespace {

using Role = ControlColor::Role;

} // namespace

SettingStatusBadgeAppearance SettingStatusBadgeAppearance::of(const SettingApplyStatus& status) {
    switch (status.kind) {
    case SettingApplyStatus::Kind::unsupported: return {"Unsupported", {Role::secondary}};
    case SettingApplyStatus::Kind::failed: return {"Failed", {Role::red}};
    case SettingApplyStatus::Kind::idle: return {"Ready", {Role::secondary}};
    case SettingApplyStatus::Kind::applying: return {"Applying", {Role::orange}};
    case SettingApplyStatus::Kind::confirmed: return {"Confirmed", {Role::green}};
    }
    // Reached only by a kind outside the enumerators, which gets the idle appearance.
    return {"Ready", {Role::secondary}};
}

bool isInputMonitoringIssue(std::string_view message) { return RuntimeErrorMessages::isDeviceAccessIssue(message); }

CapabilityUnavailableNotice CapabilityUnavailableNotice::of(std::string_view message) {
    // A device-access message is replaced by the fixed Input Monitoring sentence with the last
    // field set. Any other message is shown as given, with it unset.
    if (isInputMonitoringIssue(message)) return {"hand.raised.fill", {Role::orange}, inputMonitoringSentence, true};
    return {"exclamationmark.circle", {Role::secondary}, std::string(message), false};
}

// udevRuleWindow expects this text to end with installCommands() after a blank line, which holds
// because remedy() is appended last.
std::string InputMonitoringSettings::instructions() {
    return std::string("Korvel reaches the Logitech receiver and mouse through their hidraw nodes, which the udev "
                       "rule ") +
           UdevRule::rulePath + " opens to you. " + UdevRule::remedy();
}

std::string InputAccessSettings::instructions() {
    return std::string("Korvel posts the keys and clicks of button actions through /dev/uinput, which the udev rule ") +
           UdevRule::rulePath + " opens to you. " + UdevRule::remedy();
}

namespace {

UdevRuleWindowContent udevRuleWindow(const char* title, const std::string& instructions) {
    // The window shows the explanation and the commands apart. The commands' length is cut from
    // the end of the instructions, then trailing newlines are trimmed from what remains.
    const auto& commands = UdevRule::installCommands();
    // The instructions end with the commands after a blank line.
    auto text = instructions.substr(0, instructions.size() - commands.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return {title, std::move(text), commands};
}

} // namespace

UdevRuleWindowContent UdevRuleWindowContent::deviceAccess() {
    return udevRuleWindow(InputMonitoringSettings::title, InputMonitoringSettings::instructions());
}

UdevRuleWindowContent UdevRuleWindowContent::inputAccess() {
    return udevRuleWindow(InputAccessSettings::title, InputAccessSettings::instructions());
}

std::string LinkOpenFailure::message(const std::string& url) {
    return "Korvel could not open " + url +
           ": the desktop's program for links (xdg-open, from xdg-utils) could not be started or could not open it.";
}

KorvelValueChipAppearance KorvelValueChipAppearance::of(bool isSelected, ContrastingForeground::RGB accent) {
    // An unselected chip uses the primary foreground on the secondary role with 0.16 and is
    // labelled "Not selected". A selected chip takes a foreground resolved against the accent to
    // at least minimumContrastRatio.
    if (!isSelected) return {ContrastingForeground::Result::primary, {Role::secondary, 0.16}, "Not selected", false};
    return {ContrastingForeground::resolve(accent, minimumContrastRatio), {Role::accent}, "Selected", true};
}

KorvelSetupStateIndicator KorvelSetupStateIndicator::of(KorvelSetupState state) {
    switch (state) {
    case KorvelSetupState::complete: return {"checkmark.circle.fill", {Role::green}};
    case KorvelSetupState::waiting: return {"clock", {Role::secondary}};
    case KorvelSetupState::actionNeeded: return {"exclamationmark.triangle.fill", {Role::orange}};
    }
    // A state outside the enumerators falls back to the waiting indicator.
    return {"clock", {Role::secondary}};
}

} // namespace korvel

#include "Korvel/shell/SettingControlPresentation.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvel {
namespace {

using Role = ControlColor::Role;

char foldedAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool containsIgnoringCase(std::string_view text, std::string_view lowercaseNeedle) {
    const auto found = std::search(text.begin(), text.end(), lowercaseNeedle.begin(), lowercaseNeedle.end(),
                                   [](char a, char b) { return foldedAscii(a) == b; });
    return found != text.end();
}

} // namespace

SettingStatusBadgeAppearance SettingStatusBadgeAppearance::of(const SettingApplyStatus& status) {
    switch (status.kind) {
    case SettingApplyStatus::Kind::unsupported: return {"Unsupported", {Role::secondary}};
    case SettingApplyStatus::Kind::failed: return {"Failed", {Role::red}};
    case SettingApplyStatus::Kind::idle: return {"Ready", {Role::secondary}};
    case SettingApplyStatus::Kind::applying: return {"Applying", {Role::orange}};
    case SettingApplyStatus::Kind::confirmed: return {"Confirmed", {Role::green}};
    }
    return {"Ready", {Role::secondary}};
}

bool isInputMonitoringIssue(std::string_view message) {
    static constexpr std::array<std::string_view, 3> phrases = {"input monitoring", "permission", "not enabled"};
    return std::any_of(phrases.begin(), phrases.end(),
                       [message](std::string_view phrase) { return containsIgnoringCase(message, phrase); });
}

CapabilityUnavailableNotice CapabilityUnavailableNotice::of(std::string_view message) {
    if (isInputMonitoringIssue(message)) return {"hand.raised.fill", {Role::orange}, inputMonitoringSentence, true};
    return {"exclamationmark.circle", {Role::secondary}, std::string(message), false};
}

std::string InputMonitoringSettings::instructions() {
    return std::string("Korvel reaches the mouse through the udev rule ") + rulePath +
           ". Install it as root from Korvel's source folder, then unplug and replug the receiver (or reconnect "
           "the mouse):\n\n" +
           installCommand;
}

std::string InputAccessSettings::instructions() {
    // uaccess gives a static node such as uinput to the user at the next sign-in.
    return std::string("Korvel posts the keys and clicks of button actions through /dev/uinput. This line of the "
                       "udev rule ") +
           UdevRule::rulePath + " gives you write access to it:\n\n" + UdevRule::uinputLine +
           "\n\nInstall the rule as root from Korvel's source folder, then sign out and back in:\n\n" +
           UdevRule::installCommand;
}

KorvelValueChipAppearance KorvelValueChipAppearance::of(bool isSelected, ContrastingForeground::RGB accent) {
    if (!isSelected) return {ContrastingForeground::Result::primary, {Role::secondary, 0.16}, "Not selected", false};
    return {ContrastingForeground::resolve(accent, minimumContrastRatio), {Role::accent}, "Selected", true};
}

KorvelSetupStateIndicator KorvelSetupStateIndicator::of(KorvelSetupState state) {
    switch (state) {
    case KorvelSetupState::complete: return {"checkmark.circle.fill", {Role::green}};
    case KorvelSetupState::waiting: return {"clock", {Role::secondary}};
    case KorvelSetupState::actionNeeded: return {"exclamationmark.triangle.fill", {Role::orange}};
    }
    return {"clock", {Role::secondary}};
}

} // namespace korvel

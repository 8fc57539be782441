/*
 * Checks the shell's presentation values: status badges, recognition of the device-access error
 * text, the capability notice, the udev rule windows, the contrasting foreground chooser, value
 * chips, setup indicators and the glass card. Each test builds a value through its static of,
 * resolve or instructions function and compares it with an expected struct or string, so the
 * structs' equality operators carry most checks. One test reads the rule file named by
 * KORVEL_UDEV_RULE from disk and fails at once if it cannot be opened.
 */
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/LiquidGlassCardModifier.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace korvel::setting_control_presentation_test {
namespace {

using Role = ControlColor::Role;
using Foreground = ContrastingForeground::Result;

// The badge label is a fixed word per status kind, so the messages given to unsupported and failed
// must never reach it; idle reads as Ready.
TEST(SettingControlPresentationTest, BadgeShowsOnlyTheKindOfStatus) {
    const struct {
        const char* name;
        SettingApplyStatus status;
        SettingStatusBadgeAppearance expected;
    } cases[] = {
        {"unsupported hides its text",
         SettingApplyStatus::unsupported("No DPI on this mouse"),
         {"Unsupported", {Role::secondary}}},
        {"failed hides its text", SettingApplyStatus::failed("Write timed out"), {"Failed", {Role::red}}},
        {"idle reads Ready", SettingApplyStatus::idle(), {"Ready", {Role::secondary}}},
        {"applying", SettingApplyStatus::applying(), {"Applying", {Role::orange}}},
        {"confirmed", SettingApplyStatus::confirmed(), {"Confirmed", {Role::green}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingStatusBadgeAppearance::of(c.status), c.expected);
    }
}

// Only the runtime's device-access text is a permission issue; a text that merely names a
// permission, or says that no mouse is there, is not.
TEST(SettingControlPresentationTest, RecognisesTheDeviceAccessTextOnly) {
    // Only the runtime's exact text counts, wherever it sits in the message, as the prefixed
    // second case shows. Upper-case keywords, the word "Permission", an unrelated "not enabled"
    // and the empty string are all rejected.
    const struct {
        std::string message;
        bool isIssue;
    } cases[] = {
        {RuntimeErrorMessages::inputMonitoringNotEnabled(), true},
        {"Korvel can see the Logitech receiver, but Linux would not open it for HID reports: Failed. " +
             RuntimeErrorMessages::inputMonitoringNotEnabled(),
         true},
        {RuntimeErrorMessages::noDeviceConnected, false},
        {"Permission denied - enable device access", false},
        {"INPUT MONITORING is off", false},
        {"Feature not enabled on this receiver", false},
        {"This device did not report adjustable DPI values.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(isInputMonitoringIssue(c.message), c.isIssue);
    }
}

// A device-access message is swapped for one fixed sentence with the hand symbol, orange and a
// true last field. Any other message keeps its own text with the circle symbol, secondary and
// false.
TEST(SettingControlPresentationTest, CapabilityNoticeReplacesPermissionMessagesWithTheFixedSentence) {
    EXPECT_EQ(CapabilityUnavailableNotice::of(RuntimeErrorMessages::inputMonitoringNotEnabled()),
              (CapabilityUnavailableNotice{"hand.raised.fill",
                                           {Role::orange},
                                           "Enable device access to unlock this control for the connected mouse.",
                                           true}));
    EXPECT_EQ(
        CapabilityUnavailableNotice::of("This device did not report adjustable DPI values."),
        (CapabilityUnavailableNotice{
            "exclamationmark.circle", {Role::secondary}, "This device did not report adjustable DPI values.", false}));
}

// Both instruction texts must name the rule's installed path and end with the one remedy sentence;
// each names the device it opens, hidraw or /dev/uinput.
TEST(SettingControlPresentationTest, DeviceAndInputAccessWindowsSayWhatTheRuleOpensThenTheOneRemedy) {
    const std::string deviceAccess = InputMonitoringSettings::instructions();
    const std::string inputAccess = InputAccessSettings::instructions();
    for (const auto& text : {deviceAccess, inputAccess}) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("/etc/udev/rules.d/70-korvel.rules"), std::string::npos);
        EXPECT_TRUE(text.ends_with(UdevRule::remedy()));
    }
    EXPECT_NE(deviceAccess.find("hidraw"), std::string::npos);
    EXPECT_NE(inputAccess.find("/dev/uinput"), std::string::npos);
    EXPECT_EQ(std::string(InputMonitoringSettings::title), "Device Access");
    EXPECT_EQ(std::string(InputAccessSettings::title), "Input Access");
}

// The window keeps the install commands apart from its prose. The text must hold no "sudo", so the
// commands appear once, in their own box.
TEST(SettingControlPresentationTest, TheRuleWindowsShowTheirTextAndTheCommandsApart) {
    for (const auto& window : {UdevRuleWindowContent::deviceAccess(), UdevRuleWindowContent::inputAccess()}) {
        SCOPED_TRACE(window.title);
        EXPECT_EQ(window.commands, UdevRule::installCommands());
        EXPECT_TRUE(window.text.ends_with("(or switch the mouse off and on).")) << window.text;
        EXPECT_EQ(window.text.find("sudo"), std::string::npos) << "the commands show once, in their box";
    }
    EXPECT_EQ(UdevRuleWindowContent::deviceAccess().title, "Device Access");
    EXPECT_EQ(UdevRuleWindowContent::inputAccess().title, "Input Access");
}

// The program carries the rule as the source tree holds it, so its commands install that rule.
TEST(SettingControlPresentationTest, TheBuiltInRuleIsTheShippedRule) {
    // KORVEL_UDEV_RULE must expand to the path of the rule file in the source tree; ASSERT stops
    // the test if it cannot be opened.
    std::ifstream rule(KORVEL_UDEV_RULE);
    ASSERT_TRUE(rule.is_open()) << KORVEL_UDEV_RULE;
    // The istreambuf_iterator pair reads every byte, so the comparison is exact down to line
    // breaks. The extra parentheses keep the line from parsing as a function declaration.
    const std::string shipped((std::istreambuf_iterator<char>(rule)), std::istreambuf_iterator<char>());
    EXPECT_EQ(UdevRule::ruleText(), shipped);
}

// With no tint the result is primary. Otherwise every case fits this rule: white when white's
// contrast with the tint reaches the ratio, else black. For example, system blue has luminance
// about 0.211, so white's ratio is 1.05/0.261, about 4.0: it passes 3.0 and fails 4.5. Components
// clamp to 0..1, so -3 becomes black (ratio 21) and 4 becomes white (ratio 1). A NaN component
// gives black even at 1.0, a ratio any real tint passes with white.
TEST(SettingControlPresentationTest, ContrastingForegroundPicksWhiteOrBlackForTheTint) {
    const struct {
        const char* name;
        std::optional<ContrastingForeground::RGB> tint;
        double ratio;
        Foreground expected;
    } cases[] = {
        {"no tint", std::nullopt, 4.5, Foreground::primary},
        {"dark blue", ContrastingForeground::RGB{0.0, 0.25, 0.6}, 4.5, Foreground::white},
        {"system blue fails 4.5", ContrastingForeground::RGB{0.0, 0.478, 1.0}, 4.5, Foreground::black},
        {"system blue passes 3.0", ContrastingForeground::RGB{0.0, 0.478, 1.0}, 3.0, Foreground::white},
        {"yellow", ContrastingForeground::RGB{1.0, 0.8, 0.0}, 4.5, Foreground::black},
        {"black", ContrastingForeground::RGB{0, 0, 0}, 4.5, Foreground::white},
        {"out-of-range components clamp", ContrastingForeground::RGB{-3, -3, -3}, 20.9, Foreground::white},
        {"out-of-range components clamp above", ContrastingForeground::RGB{4, 4, 4}, 0.99, Foreground::white},
        {"white below ratio 1", ContrastingForeground::RGB{1, 1, 1}, 0.99, Foreground::white},
        {"white above ratio 1", ContrastingForeground::RGB{1, 1, 1}, 1.01, Foreground::black},
        {"red passes 3.0", ContrastingForeground::RGB{1, 0, 0}, 3.0, Foreground::white},
        {"red fails 4.5", ContrastingForeground::RGB{1, 0, 0}, 4.5, Foreground::black},
        {"green fails 3.0", ContrastingForeground::RGB{0, 1, 0}, 3.0, Foreground::black},
        {"blue passes 4.5", ContrastingForeground::RGB{0, 0, 1}, 4.5, Foreground::white},
        {"extended red reads as red at 3.0", ContrastingForeground::RGB{1.4, -0.2, -0.1}, 3.0, Foreground::white},
        {"extended red reads as red at 4.5", ContrastingForeground::RGB{1.4, -0.2, -0.1}, 4.5, Foreground::black},
        {"a component that is not a number", ContrastingForeground::RGB{std::nan(""), 0, 0}, 1.0, Foreground::black},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContrastingForeground::resolve(c.tint, c.ratio), c.expected);
    }
    // The sRGB curve maps 0.5 to ((0.5+0.055)/1.055)^2.4, about 0.21404; the three weights sum to
    // 1, so a grey's luminance is its linear value.
    EXPECT_NEAR(ContrastingForeground::relativeLuminance({0.5, 0.5, 0.5}), 0.21404, 1e-5);
    // 0.04045 itself still takes the linear branch, c/12.92, so the boundary belongs to the low
    // segment.
    EXPECT_NEAR(ContrastingForeground::relativeLuminance({0.04045, 0, 0}), 0.2126 * 0.04045 / 12.92, 1e-12);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({1, 0, 0}), 0.2126);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({0, 1, 0}), 0.7152);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({0, 0, 1}), 0.0722);
    // Each component clamps to 1, so the result is the sum of the weights, exactly 1.0.
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({2.5, 7, 1.01}), 1.0);
}

// An unselected chip uses primary text on secondary with 0.16. A selected chip sits on the accent,
// and its text is resolved against the accent, so the dark accent gets white and the light one
// black.
TEST(SettingControlPresentationTest, ValueChipFollowsSelectionAndAccentLightness) {
    const ContrastingForeground::RGB lightAccent{0.55, 0.8, 1.0};
    const ContrastingForeground::RGB darkAccent{0.1, 0.2, 0.55};
    EXPECT_EQ(KorvelValueChipAppearance::of(false, darkAccent),
              (KorvelValueChipAppearance{Foreground::primary, {Role::secondary, 0.16}, "Not selected", false}));
    EXPECT_EQ(KorvelValueChipAppearance::of(true, darkAccent),
              (KorvelValueChipAppearance{Foreground::white, {Role::accent}, "Selected", true}));
    EXPECT_EQ(KorvelValueChipAppearance::of(true, lightAccent).textColor, Foreground::black);
}

// Each of the three setup states maps to its own symbol and colour role.
TEST(SettingControlPresentationTest, SetupStatesHaveTheirSymbolsAndColours) {
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::complete),
              (KorvelSetupStateIndicator{"checkmark.circle.fill", {Role::green}}));
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::waiting),
              (KorvelSetupStateIndicator{"clock", {Role::secondary}}));
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::actionNeeded),
              (KorvelSetupStateIndicator{"exclamationmark.triangle.fill", {Role::orange}}));
}

// Reduce Transparency changes only the fill. The corner radius stays as constructed, and the
// border width and colour are constants of the type.
TEST(SettingControlPresentationTest, GlassCardSwitchesOnlyItsFillWithReduceTransparency) {
    LiquidGlassCardModifier card{0, false};
    EXPECT_EQ(card.background(), LiquidGlassCardModifier::Background::regularMaterial);
    card.reduceTransparency = true;
    EXPECT_EQ(card.background(), LiquidGlassCardModifier::Background::tertiaryBackground);
    EXPECT_EQ(card.cornerRadius, 0);
    EXPECT_EQ(LiquidGlassCardModifier::borderWidth, 0.5);
    EXPECT_EQ(LiquidGlassCardModifier::borderColor, (ControlColor{Role::secondary, 0.14}));
}

} // namespace
} // namespace korvel::setting_control_presentation_test

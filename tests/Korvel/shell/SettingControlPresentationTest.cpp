#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/LiquidGlassCardModifier.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvel::setting_control_presentation_test {
namespace {

using Role = ControlColor::Role;
using Foreground = ContrastingForeground::Result;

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

TEST(SettingControlPresentationTest, RecognisesInputMonitoringIssuesIgnoringCase) {
    const struct {
        const char* message;
        bool isIssue;
    } cases[] = {
        {"Permission denied - enable device access", true},
        // The runtime's texts for missing device access must still be recognised.
        {RuntimeErrorMessages::inputMonitoringNotEnabled, true},
        {RuntimeErrorMessages::inputMonitoringNotConfirmed, true},
        {"INPUT MONITORING is off", true},
        {"missing PerMission", true},
        {"Feature not enabled on this receiver", true},
        {"NOT ENABLED", true},
        {"This device did not report adjustable DPI values.", false},
        {"input-monitoring", false},
        {"notenabled", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(isInputMonitoringIssue(c.message), c.isIssue);
    }
}

TEST(SettingControlPresentationTest, CapabilityNoticeReplacesPermissionMessagesWithTheFixedSentence) {
    EXPECT_EQ(CapabilityUnavailableNotice::of("Permission denied - enable device access"),
              (CapabilityUnavailableNotice{"hand.raised.fill",
                                           {Role::orange},
                                           "Enable device access to unlock this control for the connected mouse.",
                                           true}));
    EXPECT_EQ(
        CapabilityUnavailableNotice::of("This device did not report adjustable DPI values."),
        (CapabilityUnavailableNotice{
            "exclamationmark.circle", {Role::secondary}, "This device did not report adjustable DPI values.", false}));
}

TEST(SettingControlPresentationTest, DeviceAndInputAccessWindowsNameTheRuleAndItsInstallCommand) {
    const std::string deviceAccess = InputMonitoringSettings::instructions();
    const std::string inputAccess = InputAccessSettings::instructions();
    for (const auto& text : {deviceAccess, inputAccess}) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("/etc/udev/rules.d/70-korvel.rules"), std::string::npos);
        EXPECT_TRUE(text.ends_with(
            "\n\ninstall -m 0644 packaging/udev/70-korvel.rules /etc/udev/rules.d/ && udevadm control --reload && "
            "udevadm trigger"));
    }
    EXPECT_NE(deviceAccess.find("then unplug and replug the receiver"), std::string::npos);
    EXPECT_EQ(deviceAccess.find("/dev/uinput"), std::string::npos);
    EXPECT_NE(inputAccess.find("/dev/uinput"), std::string::npos);
    EXPECT_NE(inputAccess.find(std::string("\n\n") + UdevRule::uinputLine + "\n\n"), std::string::npos);
    EXPECT_EQ(std::string(InputMonitoringSettings::title), "Device Access");
    EXPECT_EQ(std::string(InputAccessSettings::title), "Input Access");
}

// The window quotes the rule's uinput line: the shipped rule must hold it as quoted.
TEST(SettingControlPresentationTest, TheShippedUdevRuleHoldsTheQuotedUinputLine) {
    std::ifstream rule(KORVEL_UDEV_RULE);
    ASSERT_TRUE(rule.is_open()) << KORVEL_UDEV_RULE;
    std::vector<std::string> lines;
    for (std::string line; std::getline(rule, line);) lines.push_back(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), UdevRule::uinputLine), lines.end());
}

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
    EXPECT_NEAR(ContrastingForeground::relativeLuminance({0.5, 0.5, 0.5}), 0.21404, 1e-5);
    EXPECT_NEAR(ContrastingForeground::relativeLuminance({0.04045, 0, 0}), 0.2126 * 0.04045 / 12.92, 1e-12);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({1, 0, 0}), 0.2126);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({0, 1, 0}), 0.7152);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({0, 0, 1}), 0.0722);
    EXPECT_DOUBLE_EQ(ContrastingForeground::relativeLuminance({2.5, 7, 1.01}), 1.0);
}

TEST(SettingControlPresentationTest, ValueChipFollowsSelectionAndAccentLightness) {
    const ContrastingForeground::RGB lightAccent{0.55, 0.8, 1.0};
    const ContrastingForeground::RGB darkAccent{0.1, 0.2, 0.55};
    EXPECT_EQ(KorvelValueChipAppearance::of(false, darkAccent),
              (KorvelValueChipAppearance{Foreground::primary, {Role::secondary, 0.16}, "Not selected", false}));
    EXPECT_EQ(KorvelValueChipAppearance::of(true, darkAccent),
              (KorvelValueChipAppearance{Foreground::white, {Role::accent}, "Selected", true}));
    EXPECT_EQ(KorvelValueChipAppearance::of(true, lightAccent).textColor, Foreground::black);
}

TEST(SettingControlPresentationTest, SetupStatesHaveTheirSymbolsAndColours) {
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::complete),
              (KorvelSetupStateIndicator{"checkmark.circle.fill", {Role::green}}));
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::waiting),
              (KorvelSetupStateIndicator{"clock", {Role::secondary}}));
    EXPECT_EQ(KorvelSetupStateIndicator::of(KorvelSetupState::actionNeeded),
              (KorvelSetupStateIndicator{"exclamationmark.triangle.fill", {Role::orange}}));
}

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

/*
 * Checks that the accessibility trust provider reports trust when the injected HID access checker
 * says the process is trusted, or when event posting passes its preflight, and that this check
 * never asks the prompting question. Also checks that opening the settings asks the prompting
 * question exactly once and runs the optional window callback even when the process is already
 * trusted. Each opening logs a notice that names the uinput device and the udev rule file.
 */
#include "Korvel/state/SystemAccessibilityTrustProvider.h"

#include "platform/hid/InMemoryHIDAccessChecker.h"
#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace korvel::system_accessibility_trust_provider_test {

TEST(SystemAccessibilityTrustProviderTest, TrustedWhenEitherSourceGrantsPosting) {
    const struct {
        bool trusted;
        bool postPreflight;
        bool expected;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto& testCase : cases) {
        // The trace prints both inputs as digits, so a failing row reads as, for example, 01 for
        // trusted false and postPreflight true.
        SCOPED_TRACE(::testing::Message() << testCase.trusted << testCase.postPreflight);
        const auto access = std::make_shared<InMemoryHIDAccessChecker>();
        access->trusted = testCase.trusted;
        access->postPreflight = testCase.postPreflight;
        SystemAccessibilityTrustProvider provider(access);
        EXPECT_EQ(provider.isProcessTrusted(), testCase.expected);
        // Never the prompting question.
        EXPECT_EQ(std::count(access->asked.begin(), access->asked.end(), "isProcessTrustedWithPrompt"), 0);
    }
}

TEST(SystemAccessibilityTrustProviderTest, OpeningTheSettingsAsksAgainAndSaysWhereTheRuleLives) {
    CapturingLogSink logs;
    const auto access = std::make_shared<InMemoryHIDAccessChecker>();
    access->trusted = true;
    int windows = 0;
    // The second constructor argument is the window callback, and counting its calls shows whether
    // the settings window was shown.
    SystemAccessibilityTrustProvider provider(access, [&windows] { ++windows; });
    provider.openAccessibilitySettings();
    EXPECT_EQ(access->asked, std::vector<std::string>{"isProcessTrustedWithPrompt"});
    EXPECT_EQ(windows, 1) << "shown even when already trusted";
    // Without a window to show, only the log line says it.
    SystemAccessibilityTrustProvider(access).openAccessibilitySettings();
    const auto lines = logs.linesOf("Accessibility");
    // Each openAccessibilitySettings call logs one notice, and there are two calls here. Only the
    // first line's level, subsystem and text are checked.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::notice);
    EXPECT_EQ(lines[0].subsystem, "com.velkarin.korvel");
    EXPECT_NE(lines[0].message.find("/dev/uinput"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("70-korvel.rules"), std::string::npos) << lines[0].message;
}

} // namespace korvel::system_accessibility_trust_provider_test

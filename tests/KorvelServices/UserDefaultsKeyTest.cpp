/*
 * Checks the user-defaults key names. Each fixed key constant must equal its exact text. The two
 * builders must join a fixed prefix, an application identifier and, for the policy version, a
 * token, separated by dots. The builder cases show that empty parts still leave their dots and
 * that no part is escaped or trimmed.
 */
#include "KorvelServices/UserDefaultsKey.h"

#include <gtest/gtest.h>

namespace korvel::user_defaults_key_test {
namespace {

TEST(UserDefaultsKeyTest, FixedKeysAreStoredExactlyAsNamed) {
    // Comparing a string_view with a C string checks the whole text, so a changed or padded key
    // fails.
    const struct {
        std::string_view key;
        const char* expected;
    } cases[] = {
        {UserDefaultsKey::autoRefreshIntervalSeconds, "AutoRefreshIntervalSeconds"},
        {UserDefaultsKey::lowBatteryThreshold, "LowBatteryThreshold"},
        {UserDefaultsKey::lowBatteryNotificationsEnabled, "LowBatteryNotificationsEnabled"},
        {UserDefaultsKey::showDockIcon, "ShowDockIcon"},
        {UserDefaultsKey::showMenuBarItem, "ShowMenuBarItem"},
        {UserDefaultsKey::menuBarDisplayMode, "MenuBarDisplayMode"},
        {UserDefaultsKey::analyticsEnabled, "AnalyticsEnabled"},
        {UserDefaultsKey::crashDiagnosticsEnabled, "CrashDiagnosticsEnabled"},
        {UserDefaultsKey::observabilityNoticeVersion, "ObservabilityNoticeVersion"},
        {UserDefaultsKey::gestureDistance, "GestureDistance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.key, c.expected);
    }
}

// An empty identifier or token still leaves its separating dot, giving two dots in a row or a
// trailing dot. A part with spaces and an inner dot is kept exactly as given.
TEST(UserDefaultsKeyTest, BuildersJoinTheirPartsAsGiven) {
    const struct {
        const char* name;
        std::string key;
        const char* expected;
    } cases[] = {
        {"purge flag", UserDefaultsKey::postHogPurgeRequired("com.velkarin.korvel"),
         "KorvelObservability.postHogPurgeRequired.com.velkarin.korvel"},
        {"purge flag, empty identifier", UserDefaultsKey::postHogPurgeRequired(""),
         "KorvelObservability.postHogPurgeRequired."},
        {"policy version", UserDefaultsKey::postHogPrivacyPolicyVersion("com.velkarin.korvel", "phc_Token"),
         "KorvelObservability.postHogPrivacyPolicyVersion.com.velkarin.korvel.phc_Token"},
        {"policy version, empty identifier", UserDefaultsKey::postHogPrivacyPolicyVersion("", "phc_Token"),
         "KorvelObservability.postHogPrivacyPolicyVersion..phc_Token"},
        {"policy version, empty token", UserDefaultsKey::postHogPrivacyPolicyVersion("app", ""),
         "KorvelObservability.postHogPrivacyPolicyVersion.app."},
        {"no escaping", UserDefaultsKey::postHogPurgeRequired(" a.b "),
         "KorvelObservability.postHogPurgeRequired. a.b "},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing case in the report.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key, c.expected);
    }
}

} // namespace
} // namespace korvel::user_defaults_key_test

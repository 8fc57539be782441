/*
 * Checks the observability vocabulary: each enumeration converts to its raw text and back, the
 * all-cases lists follow the expected tables, text converts only on an exact match, and analytics
 * values and events compare by kind and payload. The round-trip helper casts each table index
 * straight to the enum. So each table must list raw values in enumerator order, starting from zero
 * with no gaps, and a new case needs its raw value at the matching position. The last test shows
 * that building an event lowercases a category value and drops a property that this event does not
 * store.
 */
#include "KorvelObservability/ObservabilityVocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::observability_vocabulary_test {
namespace {

// Each enumeration's expected raw values, written out in table order: index i is case i.
template <typename Enum, typename FromText>
void expectVocabularyRoundTrip(const std::vector<std::string>& expected, FromText fromText) {
    // Casting the index assumes the enumerators run 0, 1, 2, … in table order; a reordered or
    // skipped enumerator makes both expectations below fail for that row.
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto value = static_cast<Enum>(index);
        // Labels any failure in this iteration with the expected text, so a mismatch names the row
        // it came from.
        SCOPED_TRACE(expected[index]);
        // Checks both directions for the same case: enum to text here, and text back to the same
        // enum on the next line. A parser that returns the wrong case fails even when the text is
        // right.
        EXPECT_EQ(rawValue(value), expected[index]);
        EXPECT_EQ(fromText(expected[index]), value);
    }
    // A raw value with a character appended is no match.
    EXPECT_EQ(fromText(expected.back() + "_"), std::nullopt);
}

// Position i must match event-name enumerator i. The round-trip test and the table-order test both
// read this table, so reordering it breaks both.
const std::vector<std::string> kVocabularyTestEventNames = {"app_started",
                                                            "app_ready",
                                                            "main_window_opened",
                                                            "menu_bar_opened",
                                                            "navigation_section_opened",
                                                            "duplicate_launch_blocked",
                                                            "onboarding_presented",
                                                            "input_monitoring_settings_opened",
                                                            "input_monitoring_permission_changed",
                                                            "accessibility_settings_opened",
                                                            "accessibility_permission_changed",
                                                            "onboarding_completed",
                                                            "device_discovery_completed",
                                                            "device_connection_changed",
                                                            "device_first_data_ready",
                                                            "device_capabilities_loaded",
                                                            "device_refresh_started",
                                                            "device_refresh_completed",
                                                            "device_setting_change_completed",
                                                            "receiver_target_switch_completed",
                                                            "low_battery_notification_shown",
                                                            "profile_created",
                                                            "profile_updated",
                                                            "profile_duplicated",
                                                            "profile_deleted",
                                                            "profile_activation_completed",
                                                            "profile_auto_switch_completed",
                                                            "profile_apply_completed",
                                                            "button_mapping_changed",
                                                            "launch_at_login_changed",
                                                            "update_check_completed",
                                                            "update_download_opened",
                                                            "support_report_generated",
                                                            "support_issue_opened"};

// Property raw values in enumerator order, with the same positional rule as the event table.
const std::vector<std::string> kVocabularyTestProperties = {"duration_ms",
                                                            "outcome",
                                                            "reason",
                                                            "section",
                                                            "launch_reason",
                                                            "onboarding_version",
                                                            "permission_state",
                                                            "connection_category",
                                                            "setting_category",
                                                            "capability_bucket",
                                                            "battery_bucket",
                                                            "profile_count_bucket",
                                                            "activation_mode",
                                                            "has_app_binding",
                                                            "action_category",
                                                            "requested_state",
                                                            "resulting_state",
                                                            "update_available",
                                                            "source"};

// "device_refresh_started" and "device_refresh_completed" also appear among the event names. Each
// parser only knows its own enumeration, so equal text in two vocabularies does not clash.
const std::vector<std::string> kVocabularyTestBreadcrumbs = {"device_connected",
                                                             "device_disconnected",
                                                             "device_probe_timed_out",
                                                             "device_wake_recovery_started",
                                                             "device_wake_recovery_completed",
                                                             "receiver_target_switched",
                                                             "device_refresh_started",
                                                             "device_refresh_completed"};

// Round-trips every vocabulary, including the short ones listed inline because no other test reads
// them.
TEST(ObservabilityVocabularyTest, EveryRawValueRoundTrips) {
    // The enum type is given explicitly because the template cannot deduce it from a table of
    // strings or from the parser function.
    expectVocabularyRoundTrip<KorvelAnalyticsEventName>(kVocabularyTestEventNames, korvelAnalyticsEventName);
    expectVocabularyRoundTrip<KorvelAnalyticsProperty>(kVocabularyTestProperties, korvelAnalyticsProperty);
    expectVocabularyRoundTrip<KorvelBreadcrumbEvent>(kVocabularyTestBreadcrumbs, korvelBreadcrumbEvent);
    // Performance operations use a dotted "area.action" form rather than underscores; a later test
    // shows the underscore spelling is rejected.
    expectVocabularyRoundTrip<KorvelPerformanceOperation>(
        {"app.startup", "device.discovery", "device.first_data", "device.capabilities", "device.refresh",
         "device.setting_write", "profile.apply", "system.launch_at_login", "update.check"},
        korvelPerformanceOperation);
    expectVocabularyRoundTrip<KorvelPerformanceOutcome>(
        {"succeeded", "failed", "unavailable", "timed_out", "cancelled", "unsupported", "readback_failed", "opened"},
        korvelPerformanceOutcome);
    // A one-case table still runs the suffix check, so "unknown_" must not parse.
    expectVocabularyRoundTrip<KorvelFaultCode>({"unknown"}, korvelFaultCode);
    expectVocabularyRoundTrip<ObservabilityEnvironment>({"development", "candidate", "production"},
                                                        observabilityEnvironment);
}

// Compares the all-cases lists with the same tables. ASSERT on the size stops the test before the
// index loop could read past the shorter vector.
TEST(ObservabilityVocabularyTest, AllCasesAreListedInTableOrder) {
    const auto eventNames = allKorvelAnalyticsEventNames();
    ASSERT_EQ(eventNames.size(), kVocabularyTestEventNames.size());
    for (std::size_t index = 0; index < eventNames.size(); ++index) {
        // Comparing through rawValue puts readable text in any failure message rather than an enum
        // value.
        EXPECT_EQ(rawValue(eventNames[index]), kVocabularyTestEventNames[index]);
    }
    const auto properties = allKorvelAnalyticsProperties();
    ASSERT_EQ(properties.size(), kVocabularyTestProperties.size());
    for (std::size_t index = 0; index < properties.size(); ++index) {
        EXPECT_EQ(rawValue(properties[index]), kVocabularyTestProperties[index]);
    }
    const auto breadcrumbs = allKorvelBreadcrumbEvents();
    ASSERT_EQ(breadcrumbs.size(), kVocabularyTestBreadcrumbs.size());
    for (std::size_t index = 0; index < breadcrumbs.size(); ++index) {
        EXPECT_EQ(rawValue(breadcrumbs[index]), kVocabularyTestBreadcrumbs[index]);
    }
}

// Parsing does no case folding, no trimming and no prefix matching. It also does not accept the
// C++ case name in place of the raw value, and empty text gives nullopt.
TEST(ObservabilityVocabularyTest, TextsConvertOnlyOnAnExactMatch) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"capital first letter", "App_started"},
        {"all capitals", "APP_STARTED"},
        {"leading space", " app_started"},
        {"trailing space", "app_started "},
        {"case name instead of raw value", "appStarted"},
        {"empty", ""},
        {"prefix", "app_start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvelAnalyticsEventName(c.text), std::nullopt);
    }
    // Environment parsing is just as strict about letter case: "Production" with a capital letter
    // does not match "production".
    EXPECT_EQ(observabilityEnvironment("Production"), std::nullopt);
    // Shows the dotted form is required: "app_startup" is rejected while "app.startup" parses.
    EXPECT_EQ(korvelPerformanceOperation("app_startup"), std::nullopt);
}

TEST(ObservabilityVocabularyTest, ValuesAreEqualOnlyWithTheSameCaseAndPayload) {
    using Value = KorvelAnalyticsValue;
    // Category payloads compare with letter case, so "device" and "Device" are different values.
    EXPECT_EQ(Value::category("device"), Value::category("device"));
    EXPECT_NE(Value::category("device"), Value::category("Device"));
    EXPECT_EQ(Value::integer(5), Value::integer(5));
    EXPECT_NE(Value::integer(5), Value::integer(6));
    // Same payload, different case.
    EXPECT_NE(Value::integer(5), Value::milliseconds(5));
    // true and 1 differ, so equality never coerces between kinds.
    EXPECT_NE(Value::boolean(true), Value::integer(1));
    // kind() reports which factory built the value, even when payloads look alike.
    EXPECT_EQ(Value::milliseconds(5).kind(), Value::Kind::milliseconds);
    EXPECT_EQ(Value::boolean(false).kind(), Value::Kind::boolean);
}

// Shows that the event constructor changes its input: the stored properties differ from the ones
// passed in.
TEST(ObservabilityVocabularyTest, AnEventStoresItsPropertiesSanitized) {
    using Value = KorvelAnalyticsValue;
    // The input holds a mixed-case category under source, plus a reason property.
    const KorvelAnalyticsEvent event(KorvelAnalyticsEventName::mainWindowOpened,
                                     {{KorvelAnalyticsProperty::source, Value::category("Menu_Bar")},
                                      {KorvelAnalyticsProperty::reason, Value::category("timeout")}});
    EXPECT_EQ(event.name(), KorvelAnalyticsEventName::mainWindowOpened);
    // Only source remains, with "Menu_Bar" stored as "menu_bar"; the reason entry is not kept for
    // this event.
    EXPECT_EQ(event.properties(),
              (KorvelAnalyticsProperties{{KorvelAnalyticsProperty::source, Value::category("menu_bar")}}));

    // Equal when built from inputs that sanitize alike.
    EXPECT_EQ(event, KorvelAnalyticsEvent(KorvelAnalyticsEventName::mainWindowOpened,
                                          {{KorvelAnalyticsProperty::source, Value::category("menu_bar")}}));
    // Same properties but a different name, so the name takes part in event equality.
    EXPECT_NE(event, KorvelAnalyticsEvent(KorvelAnalyticsEventName::menuBarOpened,
                                          {{KorvelAnalyticsProperty::source, Value::category("menu_bar")}}));
}

} // namespace
} // namespace korvel::observability_vocabulary_test

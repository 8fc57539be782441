/*
 * Checks the helpers that turn an update check into telemetry: the running version read from a
 * bundle, the completed-check event with its span outcome, and the event for opening the download.
 * Expected property maps are compared whole, so an extra or missing property fails a case.
 */
#include "Korvel/shell/UpdateCheckTelemetry.h"

#include "Korvel/shell/VersionComponents.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::update_check_telemetry_test {

using namespace std::chrono_literals;
using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;

// Only the short-version key supplies the version. A bundle holding just the version key, here 42,
// falls back to 0.0.0.
TEST(UpdateCheckTelemetryTest, RunningVersionComesFromTheBundleElseZero) {
    EXPECT_EQ(UpdateCheckTelemetry::runningVersion({{ObservabilityBundleKey::shortVersion, "1.3.9"}}), "1.3.9");
    EXPECT_EQ(UpdateCheckTelemetry::runningVersion({{ObservabilityBundleKey::version, "42"}}), "0.0.0");
}

// The check compares only versions of three integers: a build whose version has another shape
// would fail every check without a word.
TEST(UpdateCheckTelemetryTest, TheBuildsRunningVersionIsOneTheCheckCanCompare) {
    // This reads the real main bundle, so it fails whenever the build is stamped with a version
    // that parseVersionTriple rejects. The streamed value shows which version that was.
    const auto running = UpdateCheckTelemetry::runningVersion(mainObservabilityBundle());
    EXPECT_TRUE(parseVersionTriple(running).has_value()) << running;
}

// Elapsed time is cut down to whole milliseconds, not rounded: 1234ms plus 999us reports 1234, and
// 999us alone reports 0. A failed check carries no updateAvailable property at all, and its span
// outcome is failed instead of succeeded.
TEST(UpdateCheckTelemetryTest, CompletedEventCarriesAvailabilityOnlyWhenKnown) {
    const struct {
        const char* name;
        UpdateCheckResult result;
        std::chrono::nanoseconds elapsed;
        KorvelAnalyticsProperties expected;
        KorvelPerformanceOutcome span;
    } cases[] = {
        {"update available",
         UpdateCheckResult::succeeded(true),
         1234ms + 999us,
         {{Property::durationMilliseconds, Value::milliseconds(1234)},
          {Property::outcome, Value::category("succeeded")},
          {Property::updateAvailable, Value::boolean(true)}},
         KorvelPerformanceOutcome::succeeded},
        {"up to date",
         UpdateCheckResult::succeeded(false),
         2s,
         {{Property::durationMilliseconds, Value::milliseconds(2000)},
          {Property::outcome, Value::category("succeeded")},
          {Property::updateAvailable, Value::boolean(false)}},
         KorvelPerformanceOutcome::succeeded},
        {"failed",
         UpdateCheckResult::failed(),
         999us,
         {{Property::durationMilliseconds, Value::milliseconds(0)}, {Property::outcome, Value::category("failed")}},
         KorvelPerformanceOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case checks the event name and the complete property map, and separately the span
        // outcome derived from the same result.
        const auto event = UpdateCheckTelemetry::checkCompletedEvent(c.result, c.elapsed);
        EXPECT_EQ(event.name(), KorvelAnalyticsEventName::updateCheckCompleted);
        EXPECT_EQ(event.properties(), c.expected);
        EXPECT_EQ(UpdateCheckTelemetry::spanOutcome(c.result), c.span);
    }
}

// The function takes no arguments, so the source is always menu_bar and the outcome always opened.
TEST(UpdateCheckTelemetryTest, DownloadOpenedEventNamesTheMenuBar) {
    const auto event = UpdateCheckTelemetry::downloadOpenedEvent();
    EXPECT_EQ(event.name(), KorvelAnalyticsEventName::updateDownloadOpened);
    EXPECT_EQ(event.properties(), (KorvelAnalyticsProperties{{Property::source, Value::category("menu_bar")},
                                                             {Property::outcome, Value::category("opened")}}));
}

} // namespace korvel::update_check_telemetry_test

/*
 * Tests AppState's analytics helpers by calling them directly, without running any setting flow,
 * and checking the captured properties. It covers the bucketing of the profile count, millisecond
 * truncation together with the sanitizer's cap, and the pair of events sent for a profile switch.
 * The fixture builds the state once per test, and keepProfiles reshapes the profile list through
 * the normal profile commands.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <chrono>

namespace korvel::app_state_telemetry_test {

using namespace korvel::testing;

class AppStateTelemetryTest : public AppStateFixture {
protected:
    AppStateTelemetryTest() { makeState(); }

    // Deletes from the back and duplicates the first profile until exactly `count` profiles
    // remain.
    void keepProfiles(std::size_t count) {
        while (profiles().profiles().size() > count) profiles().deleteProfile(profiles().profiles().back().id);
        while (profiles().profiles().size() < count) profiles().duplicateProfile(profiles().profiles().front());
    }
};

// The rows share one state, so each keepProfiles call starts from the previous row's list: 1, 2,
// 3, 4, then 7 profiles.
TEST_F(AppStateTelemetryTest, ProfileCountBucketsAtTheMomentOfSending) {
    // Deleting the only profile leaves a fresh default one, so "none" cannot be reached through the
    // profile commands; the bucket of an empty list is still "none".
    const struct {
        std::size_t count;
        const char* bucket;
    } cases[] = {{1, "one"}, {2, "two_to_three"}, {3, "two_to_three"}, {4, "four_plus"}, {7, "four_plus"}};
    for (const auto& testCase : cases) {
        keepProfiles(testCase.count);
        EXPECT_EQ(state->profileCountBucket(), testCase.bucket) << testCase.count;
        observability->captures.clear();
        // The bucket is computed when the event is sent, and the boolean argument becomes the
        // hasAppBinding property.
        state->trackProfileEvent(KorvelAnalyticsEventName::profileDuplicated, true);
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].properties,
                  (KorvelAnalyticsProperties{
                      {KorvelAnalyticsProperty::profileCountBucket, KorvelAnalyticsValue::category(testCase.bucket)},
                      {KorvelAnalyticsProperty::hasAppBinding, KorvelAnalyticsValue::boolean(true)}}));
    }
}

// millisecondsSince truncates, so 1,999,900 µs gives 1999 and 999,999 ns gives 0, but it does not
// cap: 200 s gives 200000. The capture reports 120000 for that row, so the cap comes from
// sanitizing the capture.
TEST_F(AppStateTelemetryTest, DurationsAreWholeMillisecondsTruncatedAndCappedBySanitizer) {
    const struct {
        Duration elapsed;
        int64_t reported;
    } cases[] = {
        {std::chrono::microseconds(1'999'900), 1999},
        {std::chrono::nanoseconds(999'999), 0},
        {std::chrono::seconds(0), 0},
        {std::chrono::seconds(200), 120000},
    };
    for (const auto& testCase : cases) {
        // The clock is never reset, so each row measures from its own starting point.
        const auto started = clock.now();
        advance(testCase.elapsed);
        EXPECT_EQ(state->millisecondsSince(started),
                  std::chrono::duration_cast<std::chrono::milliseconds>(testCase.elapsed).count());
        observability->captures.clear();
        state->trackSettingChange("dpi", "succeeded", started);
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].event, KorvelAnalyticsEventName::deviceSettingChangeCompleted);
        EXPECT_EQ(
            observability->captures[0].properties,
            (KorvelAnalyticsProperties{
                {KorvelAnalyticsProperty::settingCategory, KorvelAnalyticsValue::category("dpi")},
                {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(testCase.reported)},
                {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category("succeeded")}}));
    }
}

// Each switch sends its mode's event followed by profile_apply_completed, which adds the
// profile-count bucket; with the single default profile, that bucket is "one". The first argument
// picks automatic over manual, the second sets hasAppBinding, and both report the 42 ms elapsed.
TEST_F(AppStateTelemetryTest, AProfileSwitchSendsTwoEventsTheSecondWithTheBucket) {
    const auto started = clock.now();
    advance(std::chrono::milliseconds(42));
    state->trackProfileSwitch(true, false, started, "cancelled");
    state->trackProfileSwitch(false, true, started, "succeeded");
    const KorvelAnalyticsProperties automatic{
        {KorvelAnalyticsProperty::activationMode, KorvelAnalyticsValue::category("automatic")},
        {KorvelAnalyticsProperty::hasAppBinding, KorvelAnalyticsValue::boolean(false)},
        {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(42)},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category("cancelled")}};
    auto automaticWithBucket = automatic;
    automaticWithBucket.emplace(KorvelAnalyticsProperty::profileCountBucket, KorvelAnalyticsValue::category("one"));
    EXPECT_EQ(observability->log,
              (std::vector<std::string>{"capture profile_auto_switch_completed", "capture profile_apply_completed",
                                        "capture profile_activation_completed", "capture profile_apply_completed"}));
    EXPECT_EQ(observability->captures[0].properties, automatic);
    EXPECT_EQ(observability->captures[1].properties, automaticWithBucket);
    EXPECT_EQ(observability->captures[2].properties.at(KorvelAnalyticsProperty::activationMode),
              KorvelAnalyticsValue::category("manual"));
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

} // namespace korvel::app_state_telemetry_test

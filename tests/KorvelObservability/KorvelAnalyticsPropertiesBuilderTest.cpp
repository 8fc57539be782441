/*
 * Checks KorvelAnalyticsPropertiesBuilder. Each property accepts values of only one kind, and a
 * wrong-kind value is dropped with a debug log under Observability. Building an event sanitizes
 * its properties for the event name. The first test runs every property against all four kinds.
 * The second shows that refused values never reach the event. The third shows lower-casing, the
 * removal of properties and an integer that changes from 500 to 100.
 */
#include "KorvelObservability/KorvelAnalyticsPropertiesBuilder.h"

#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::korvel_analytics_properties_builder_test {
namespace {

using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;
using Kind = KorvelAnalyticsValue::Kind;

// Returns a sample value of the given kind. The trailing return covers a Kind value outside the
// four enumerators.
Value propertiesBuilderTestValue(Kind kind) {
    switch (kind) {
    case Kind::category: return Value::category("succeeded");
    case Kind::integer: return Value::integer(1);
    case Kind::milliseconds: return Value::milliseconds(1);
    case Kind::boolean: return Value::boolean(true);
    }
    return Value::boolean(true);
}

TEST(KorvelAnalyticsPropertiesBuilderTest, EachPropertyTakesOnlyItsKind) {
    // The kind of value each property carries.
    const std::vector<std::pair<Property, Kind>> table = {
        {Property::durationMilliseconds, Kind::milliseconds},
        {Property::outcome, Kind::category},
        {Property::reason, Kind::category},
        {Property::section, Kind::category},
        {Property::launchReason, Kind::category},
        {Property::onboardingVersion, Kind::integer},
        {Property::permissionState, Kind::category},
        {Property::connectionCategory, Kind::category},
        {Property::settingCategory, Kind::category},
        {Property::capabilityBucket, Kind::category},
        {Property::batteryBucket, Kind::category},
        {Property::profileCountBucket, Kind::category},
        {Property::activationMode, Kind::category},
        {Property::hasAppBinding, Kind::boolean},
        {Property::actionCategory, Kind::category},
        {Property::requestedState, Kind::category},
        {Property::resultingState, Kind::category},
        {Property::updateAvailable, Kind::boolean},
        {Property::source, Kind::category},
    };
    // The table must be as long as allKorvelAnalyticsProperties(), so adding a property there
    // fails this test until a row is added here.
    ASSERT_EQ(table.size(), allKorvelAnalyticsProperties().size());
    for (const auto& [property, expectedKind] : table) {
        for (const auto kind : {Kind::category, Kind::integer, Kind::milliseconds, Kind::boolean}) {
            // The kind enters the trace as its integer value.
            SCOPED_TRACE(std::string(rawValue(property)) + " given kind " + std::to_string(static_cast<int>(kind)));
            KorvelAnalyticsPropertiesBuilder builder;
            builder.set(property, propertiesBuilderTestValue(kind));
            // A fresh builder per pair means presence can only come from this one set call. The
            // value is kept exactly when its kind is the property's own.
            EXPECT_EQ(builder.properties().contains(property), kind == expectedKind);
        }
    }
}

TEST(KorvelAnalyticsPropertiesBuilderTest, ARefusedValueIsNeverSent) {
    CapturingLogSink log;
    KorvelAnalyticsPropertiesBuilder builder;
    // The later wrong-kind calls on the same properties are refused rather than overwriting, so
    // the first two values survive.
    builder.category(Property::outcome, "succeeded")
        .milliseconds(Property::durationMilliseconds, std::chrono::milliseconds(250))
        // The sanitizer alone would let both through: an integer under outcome, a boolean under duration_ms.
        .integer(Property::outcome, 3)
        .boolean(Property::durationMilliseconds, true);

    EXPECT_EQ(builder.event(KorvelAnalyticsEventName::appReady).properties(),
              (KorvelAnalyticsProperties{{Property::outcome, Value::category("succeeded")},
                                         {Property::durationMilliseconds, Value::milliseconds(250)}}));
    // Each refusal log names the property by its raw text, such as duration_ms, and the kind it
    // takes.
    EXPECT_TRUE(log.contains(LogLevel::debug, "Observability",
                             "Analytics property outcome refused a integer value (it takes category)"));
    EXPECT_TRUE(log.contains(LogLevel::debug, "Observability",
                             "Analytics property duration_ms refused a boolean value (it takes milliseconds)"));
}

TEST(KorvelAnalyticsPropertiesBuilderTest, TheEventIsSanitizedForItsName) {
    const auto event = KorvelAnalyticsPropertiesBuilder()
                           .category(Property::source, "Status_Item")
                           .boolean(Property::hasAppBinding, true)
                           .integer(Property::onboardingVersion, 500)
                           .event(KorvelAnalyticsEventName::menuBarOpened);
    // "Status_Item" comes back as "status_item". The boolean and integer properties are absent
    // from the menuBarOpened event.
    EXPECT_EQ(event.properties(), (KorvelAnalyticsProperties{{Property::source, Value::category("status_item")}}));

    // For onboardingCompleted the integer property is kept, but 500 comes out as 100.
    EXPECT_EQ(KorvelAnalyticsPropertiesBuilder()
                  .integer(Property::onboardingVersion, 500)
                  .event(KorvelAnalyticsEventName::onboardingCompleted)
                  .properties(),
              (KorvelAnalyticsProperties{{Property::onboardingVersion, Value::integer(100)}}));
}

} // namespace
} // namespace korvel::korvel_analytics_properties_builder_test

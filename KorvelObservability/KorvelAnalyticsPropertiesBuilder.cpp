/*
 * Builds the property set for one analytics event, holding each property's value only when its
 * kind matches the kind the property is declared to take. expectedKind maps each property to its
 * kind; set checks every value against it, and the typed helpers wrap a raw value and pass it to
 * set. A refused value leaves any earlier value for that property in place. event copies the
 * collected properties into the event for a given name.
 */
#include "KorvelObservability/KorvelAnalyticsPropertiesBuilder.h"

#include "platform/log/Logger.h"

#include <utility>

namespace korvel {

namespace {

// Gives the kind names used in the refusal debug line; "unknown" covers a value outside the
// enumeration.
std::string_view propertiesBuilderKindName(KorvelAnalyticsValue::Kind kind) {
    switch (kind) {
    case KorvelAnalyticsValue::Kind::category: return "category";
    case KorvelAnalyticsValue::Kind::integer: return "integer";
    case KorvelAnalyticsValue::Kind::milliseconds: return "milliseconds";
    case KorvelAnalyticsValue::Kind::boolean: return "boolean";
    }
    return "unknown";
}

const Logger& propertiesBuilderLogger() {
    static const Logger logger("com.velkarin.korvel", "Observability");
    return logger;
}

} // namespace

// Only the duration, onboarding version and the two flags take non-category kinds; every other
// property takes a category, as does a value outside the enumeration.
KorvelAnalyticsValue::Kind KorvelAnalyticsPropertiesBuilder::expectedKind(KorvelAnalyticsProperty property) {
    using Kind = KorvelAnalyticsValue::Kind;
    switch (property) {
    case KorvelAnalyticsProperty::durationMilliseconds: return Kind::milliseconds;
    case KorvelAnalyticsProperty::onboardingVersion: return Kind::integer;
    case KorvelAnalyticsProperty::hasAppBinding:
    case KorvelAnalyticsProperty::updateAvailable: return Kind::boolean;
    case KorvelAnalyticsProperty::outcome:
    case KorvelAnalyticsProperty::reason:
    case KorvelAnalyticsProperty::section:
    case KorvelAnalyticsProperty::launchReason:
    case KorvelAnalyticsProperty::permissionState:
    case KorvelAnalyticsProperty::connectionCategory:
    case KorvelAnalyticsProperty::settingCategory:
    case KorvelAnalyticsProperty::capabilityBucket:
    case KorvelAnalyticsProperty::batteryBucket:
    case KorvelAnalyticsProperty::profileCountBucket:
    case KorvelAnalyticsProperty::activationMode:
    case KorvelAnalyticsProperty::actionCategory:
    case KorvelAnalyticsProperty::requestedState:
    case KorvelAnalyticsProperty::resultingState:
    case KorvelAnalyticsProperty::source: return Kind::category;
    }
    return Kind::category;
}

KorvelAnalyticsPropertiesBuilder& KorvelAnalyticsPropertiesBuilder::set(KorvelAnalyticsProperty property,
                                                                        KorvelAnalyticsValue value) {
    const auto expected = expectedKind(property);
    // A mismatched kind changes nothing, so an earlier accepted value for the same property is
    // kept.
    if (value.kind() != expected) {
        // Only the names of the property and the kinds: the value itself may be anything.
        propertiesBuilderLogger().debug("Analytics property {} refused a {} value (it takes {})", rawValue(property),
                                        propertiesBuilderKindName(value.kind()), propertiesBuilderKindName(expected));
        return *this;
    }
    // A later value of the right kind replaces an earlier one for the same property.
    properties_.insert_or_assign(property, std::move(value));
    return *this;
}

KorvelAnalyticsPropertiesBuilder& KorvelAnalyticsPropertiesBuilder::category(KorvelAnalyticsProperty property,
                                                                             std::string text) {
    return set(property, KorvelAnalyticsValue::category(std::move(text)));
}

KorvelAnalyticsPropertiesBuilder& KorvelAnalyticsPropertiesBuilder::integer(KorvelAnalyticsProperty property,
                                                                            int64_t value) {
    return set(property, KorvelAnalyticsValue::integer(value));
}

KorvelAnalyticsPropertiesBuilder& KorvelAnalyticsPropertiesBuilder::milliseconds(KorvelAnalyticsProperty property,
                                                                                 std::chrono::milliseconds duration) {
    // Only the whole count of milliseconds is kept: a 1.5 second duration becomes 1500.
    return set(property, KorvelAnalyticsValue::milliseconds(duration.count()));
}

KorvelAnalyticsPropertiesBuilder& KorvelAnalyticsPropertiesBuilder::boolean(KorvelAnalyticsProperty property,
                                                                            bool value) {
    return set(property, KorvelAnalyticsValue::boolean(value));
}

KorvelAnalyticsEvent KorvelAnalyticsPropertiesBuilder::event(KorvelAnalyticsEventName name) const {
    // The builder keeps its properties, so it can make further events after this one.
    return KorvelAnalyticsEvent(name, properties_);
}

} // namespace korvel

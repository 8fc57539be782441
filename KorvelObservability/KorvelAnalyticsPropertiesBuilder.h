#pragma once

#include "KorvelObservability/ObservabilityVocabulary.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace korvel {

// How analytics call sites put an event's properties together: each property takes one kind of
// value (a duration, a count, a category text or a flag), and a value of another kind is refused
// (left out, with a debug line) so that it is never sent.
class KorvelAnalyticsPropertiesBuilder {
public:
    // The kind of value the property is meant to carry.
    static KorvelAnalyticsValue::Kind expectedKind(KorvelAnalyticsProperty property);

    // Adds or replaces the property when the value is of its kind.
    KorvelAnalyticsPropertiesBuilder& set(KorvelAnalyticsProperty property, KorvelAnalyticsValue value);

    KorvelAnalyticsPropertiesBuilder& category(KorvelAnalyticsProperty property, std::string text);
    KorvelAnalyticsPropertiesBuilder& integer(KorvelAnalyticsProperty property, int64_t value);
    KorvelAnalyticsPropertiesBuilder& milliseconds(KorvelAnalyticsProperty property,
                                                   std::chrono::milliseconds duration);
    KorvelAnalyticsPropertiesBuilder& boolean(KorvelAnalyticsProperty property, bool value);

    const KorvelAnalyticsProperties& properties() const { return properties_; }

    // The event, its properties sanitized for its name.
    KorvelAnalyticsEvent event(KorvelAnalyticsEventName name) const;

private:
    KorvelAnalyticsProperties properties_;
};

} // namespace korvel

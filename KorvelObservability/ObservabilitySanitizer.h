#pragma once

#include "KorvelObservability/ObservabilityVocabulary.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvel {

// Enforces the closed vocabulary on what is reported. Stateless; its tables are built once and
// shared between threads (the outside clients call the filters on threads of their own).
namespace ObservabilitySanitizer {

// Keeps only the properties the event allows: category texts normalised and from the property's
// list, integers clamped to 0...100, milliseconds to 0...120000, booleans as they are.
KorvelAnalyticsProperties sanitize(const KorvelAnalyticsProperties& properties, KorvelAnalyticsEventName name);

// The text lowercased, when it is 1 to 64 characters of a-z, 0-9, '_', '.' and '-'.
std::optional<std::string> normalizedCategory(std::string_view text);

const std::set<KorvelAnalyticsProperty>& allowedProperties(KorvelAnalyticsEventName name);

// Empty for the properties that carry no category text.
const std::set<std::string_view>& allowedValues(KorvelAnalyticsProperty property);

// The normalised category when it is one of the breadcrumb categories.
std::optional<std::string> breadcrumbCategory(std::optional<std::string_view> category);

} // namespace ObservabilitySanitizer

} // namespace korvel

#pragma once

#include "KorvelObservability/CrashEvent.h"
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

// The crash client's before-send filter: no user, request, free-text message, extra data, error,
// logger, server name or context; breadcrumbs rebuilt from the vocabulary; exceptions reduced to
// a fixed type; only the "operation" and "failure_code" tags; the user name taken out of the paths
// of stack frames.
CrashEvent scrubCrashEvent(CrashEvent event);

// The crash client's before-breadcrumb filter: a breadcrumb rebuilt from its vocabulary message,
// keeping its timestamp, or nothing when the message is not a breadcrumb event.
std::optional<CrashBreadcrumb> scrubCrashBreadcrumb(const CrashBreadcrumb& breadcrumb);

// A breadcrumb of the event at level info, type "default", in the category when it is a
// breadcrumb category else "device", stamped now.
CrashBreadcrumb makeCrashBreadcrumb(KorvelBreadcrumbEvent event, std::optional<std::string_view> category);

// The path, its repeated slashes collapsed, with the user-name folder of "/home/<name>" (at its
// start) and of the home folder replaced by "<user>". An empty or root home folder is ignored.
std::string scrubbedUserPath(std::string_view path, std::string_view homeFolder);

} // namespace ObservabilitySanitizer

} // namespace korvel

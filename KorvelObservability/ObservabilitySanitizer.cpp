/*
 * Reduces analytics properties and crash reports to a fixed allow-list before they leave the
 * program. Analytics properties are kept only when the event permits the key. A text value must
 * also normalise to one of that key's listed categories, and numbers are clamped. Breadcrumbs are
 * rebuilt from a known event name and an allowed category. Crash events lose user, request, free
 * text and context, and keep only two tags. Their stack frame paths have the user's home folder
 * name replaced by a placeholder. The per-event and per-property tables are built once from the
 * switch functions below and are indexed by enum value.
 */
#include "KorvelObservability/ObservabilitySanitizer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace korvel {

namespace {

using Property = KorvelAnalyticsProperty;
using EventName = KorvelAnalyticsEventName;

// A category is 1 to 64 characters, an integer 0 to 100, and a duration 0 to 120000 milliseconds
// (two minutes).
constexpr std::size_t kSanitizerMaximumCategoryLength = 64;
constexpr int64_t kSanitizerMaximumInteger = 100;
constexpr int64_t kSanitizerMaximumMilliseconds = 120'000;

// The properties shared by the five operation-completion events below.
std::vector<Property> sanitizerOperationSet() {
    return {Property::durationMilliseconds, Property::outcome,          Property::reason,
            Property::connectionCategory,   Property::capabilityBucket, Property::updateAvailable};
}

// Each event's permitted property keys; a key not listed here is removed from that event's
// properties.
std::vector<Property> sanitizerEventProperties(EventName name) {
    switch (name) {
    case EventName::appStarted: return {Property::launchReason};
    case EventName::appReady: return {Property::durationMilliseconds, Property::outcome};
    case EventName::mainWindowOpened:
    case EventName::menuBarOpened:
    case EventName::inputMonitoringSettingsOpened:
    case EventName::accessibilitySettingsOpened: return {Property::source};
    case EventName::navigationSectionOpened: return {Property::section};
    case EventName::duplicateLaunchBlocked: return {Property::reason};
    case EventName::onboardingPresented:
    case EventName::onboardingCompleted: return {Property::onboardingVersion, Property::durationMilliseconds};
    case EventName::inputMonitoringPermissionChanged:
    case EventName::accessibilityPermissionChanged: return {Property::permissionState};
    case EventName::deviceDiscoveryCompleted:
    case EventName::deviceFirstDataReady:
    case EventName::deviceCapabilitiesLoaded:
    case EventName::deviceRefreshCompleted:
    case EventName::updateCheckCompleted: return sanitizerOperationSet();
    case EventName::deviceConnectionChanged: return {Property::connectionCategory, Property::outcome, Property::reason};
    case EventName::deviceRefreshStarted: return {Property::source, Property::connectionCategory};
    case EventName::deviceSettingChangeCompleted:
        return {Property::settingCategory, Property::outcome, Property::reason, Property::durationMilliseconds};
    case EventName::receiverTargetSwitchCompleted:
        return {Property::outcome, Property::reason, Property::durationMilliseconds};
    case EventName::lowBatteryNotificationShown: return {Property::batteryBucket};
    case EventName::profileCreated:
    case EventName::profileUpdated:
    case EventName::profileDuplicated:
    case EventName::profileDeleted: return {Property::profileCountBucket, Property::hasAppBinding};
    case EventName::profileActivationCompleted:
    case EventName::profileAutoSwitchCompleted:
        return {Property::activationMode, Property::hasAppBinding, Property::outcome, Property::reason,
                Property::durationMilliseconds};
    case EventName::profileApplyCompleted:
        return {Property::profileCountBucket, Property::activationMode, Property::hasAppBinding, Property::outcome,
                Property::durationMilliseconds};
    case EventName::buttonMappingChanged: return {Property::actionCategory, Property::outcome};
    case EventName::launchAtLoginChanged:
        return {Property::requestedState, Property::resultingState, Property::outcome, Property::reason,
                Property::durationMilliseconds};
    case EventName::updateDownloadOpened:
    case EventName::supportReportGenerated:
    case EventName::supportIssueOpened: return {Property::source, Property::outcome};
    }
    // Reached only for a value outside the enum's cases: no property is allowed.
    return {};
}

// The category texts each property accepts, all already in normalised lower-case form.
std::vector<std::string_view> sanitizerPropertyValues(Property property) {
    switch (property) {
    case Property::outcome:
        return {"succeeded", "failed",    "unavailable",      "connected",   "disconnected",
                "degraded",  "timed_out", "cancelled",        "unsupported", "readback_failed",
                "requested", "opened",    "generated_locally"};
    case Property::reason: return {"existing_instance", "permission", "transport", "timeout", "unsupported", "unknown"};
    case Property::section: return {"device", "tune", "buttons", "profiles", "general", "about"};
    case Property::launchReason: return {"user", "login_item"};
    case Property::permissionState: return {"granted", "not_enabled", "unknown"};
    case Property::connectionCategory: return {"bluetooth", "usb_receiver", "receiver", "unavailable", "unknown"};
    case Property::settingCategory:
        return {"dpi", "polling_rate", "acceleration", "scrolling", "natural_scrolling", "wheel_mode"};
    case Property::capabilityBucket: return {"none", "one_to_three", "four_to_seven", "eight_plus"};
    case Property::batteryBucket: return {"critical", "low", "warning"};
    case Property::profileCountBucket: return {"none", "one", "two_to_three", "four_plus"};
    case Property::activationMode: return {"manual", "automatic"};
    case Property::actionCategory: return {"keyboard", "media", "navigation", "system", "gesture", "disabled"};
    case Property::requestedState:
    case Property::resultingState: return {"enabled", "disabled"};
    case Property::source:
        return {"application", "status_item", "menu_bar", "general_settings", "general_settings_menu",
                "onboarding",  "automatic",   "manual",   "buttons"};
    // Numeric and boolean properties return an empty list, so a category value sent under one of
    // these keys is always dropped.
    case Property::durationMilliseconds:
    case Property::onboardingVersion:
    case Property::hasAppBinding:
    case Property::updateAvailable: return {};
    }
    return {};
}

// A 256-entry lookup by byte value; only the listed ASCII characters are true, so any byte of a
// multi-byte UTF-8 character is rejected.
const std::array<bool, 256>& sanitizerCategoryCharacters() {
    static const auto characters = [] {
        std::array<bool, 256> allowed{};
        for (const char character : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789_.-")) {
            allowed[static_cast<unsigned char>(character)] = true;
        }
        return allowed;
    }();
    return characters;
}

// Breadcrumb categories that may be reported; anything else falls back to the default category.
const std::set<std::string_view>& sanitizerBreadcrumbCategories() {
    static const std::set<std::string_view> categories{
        "device",    "bluetooth",  "usb_receiver", "receiver", "unavailable", "unknown",
        "discovery", "first_data", "capabilities", "refresh",  "wake",        "target",
    };
    return categories;
}

constexpr std::string_view kSanitizerDefaultBreadcrumbCategory = "device";
constexpr std::string_view kSanitizerScrubbedMessage = "korvel_operation_failed";
constexpr std::string_view kSanitizerUserPlaceholder = "<user>";
constexpr std::string_view kSanitizerHomeRoot = "/home/";

// Only these two tag keys survive crash event scrubbing.
bool sanitizerKeepsTag(std::string_view key) { return key == "operation" || key == "failure_code"; }

// Turns runs of slashes into one; for example "/home//alice" becomes "/home/alice".
std::string sanitizerCollapsedSlashes(std::string_view path) {
    std::string collapsed;
    collapsed.reserve(path.size());
    for (const char character : path) {
        if (character == '/' && collapsed.ends_with('/')) continue;
        collapsed += character;
    }
    return collapsed;
}

// True when `path` is `folder` or lies inside it.
bool sanitizerPathIsWithin(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    // Checks that the match ends at a component boundary, so "/home/alicex" is not inside
    // "/home/alice".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// Replaces the last component of `folder`, which `path` starts with, by the placeholder.
std::string sanitizerReplaceLastComponent(std::string_view path, std::string_view folder) {
    // Precondition: `path` starts with `folder`. For path "/home/alice/src" and folder
    // "/home/alice", the last slash is at index 5, which gives "/home/" plus the placeholder plus
    // "/src".
    const auto slash = folder.find_last_of('/');
    std::string scrubbed(path.substr(0, slash + 1));
    scrubbed += kSanitizerUserPlaceholder;
    scrubbed += path.substr(folder.size());
    return scrubbed;
}

std::optional<std::string> sanitizerScrubbedPath(const std::optional<std::string>& path, std::string_view home) {
    if (!path) return std::nullopt;
    return ObservabilitySanitizer::scrubbedUserPath(*path, home);
}

} // namespace

namespace ObservabilitySanitizer {

// Builds a new map from the input instead of editing it, so only entries that pass every check are
// added; keys the event does not allow are skipped whatever their value.
KorvelAnalyticsProperties sanitize(const KorvelAnalyticsProperties& properties, KorvelAnalyticsEventName name) {
    const auto& allowed = allowedProperties(name);
    KorvelAnalyticsProperties sanitized;
    for (const auto& [key, value] : properties) {
        if (!allowed.contains(key)) continue;
        switch (value.kind()) {
        case KorvelAnalyticsValue::Kind::category: {
            auto normalized = normalizedCategory(std::get<KorvelAnalyticsValue::Category>(value.payload).text);
            // A category that fails normalisation or is not in the key's list is dropped rather
            // than replaced; for example an outcome of "Succeeded" normalises to "succeeded" and
            // is kept, while "ok" is removed.
            if (!normalized || !allowedValues(key).contains(*normalized)) break;
            sanitized.emplace(key, KorvelAnalyticsValue::category(std::move(*normalized)));
            break;
        }
        case KorvelAnalyticsValue::Kind::integer: {
            const auto number = std::get<KorvelAnalyticsValue::Integer>(value.payload).value;
            sanitized.emplace(key,
                              KorvelAnalyticsValue::integer(std::clamp<int64_t>(number, 0, kSanitizerMaximumInteger)));
            break;
        }
        case KorvelAnalyticsValue::Kind::milliseconds: {
            const auto duration = std::get<KorvelAnalyticsValue::Milliseconds>(value.payload).value;
            sanitized.emplace(key, KorvelAnalyticsValue::milliseconds(
                                       std::clamp<int64_t>(duration, 0, kSanitizerMaximumMilliseconds)));
            break;
        }
        // Booleans carry no free text and pass through unchanged.
        case KorvelAnalyticsValue::Kind::boolean: sanitized.emplace(key, value); break;
        }
    }
    return sanitized;
}

// Only ASCII A to Z are lowered; other bytes stay as they are, and any byte outside the allowed
// set then rejects the text. For example "USB_Receiver" becomes "usb_receiver", while "usb
// receiver" (with a space) and "" give none.
std::optional<std::string> normalizedCategory(std::string_view text) {
    std::string lowered(text);
    for (auto& character : lowered) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    if (lowered.empty() || lowered.size() > kSanitizerMaximumCategoryLength) return std::nullopt;
    const auto& characters = sanitizerCategoryCharacters();
    const bool allAllowed = std::all_of(lowered.begin(), lowered.end(), [&](char character) {
        return characters[static_cast<unsigned char>(character)];
    });
    if (!allAllowed) return std::nullopt;
    return lowered;
}

// Converts each event's list into a set once, in the order allKorvelAnalyticsEventNames gives;
// indexing by the enum's number relies on that order matching the enum's values.
const std::set<KorvelAnalyticsProperty>& allowedProperties(KorvelAnalyticsEventName name) {
    static const auto table = [] {
        std::vector<std::set<KorvelAnalyticsProperty>> sets;
        for (const auto eventName : allKorvelAnalyticsEventNames()) {
            const auto properties = sanitizerEventProperties(eventName);
            sets.emplace_back(properties.begin(), properties.end());
        }
        return sets;
    }();
    // at() throws for an index past the table rather than reading outside it.
    return table.at(static_cast<std::size_t>(name));
}

// The same once-built table scheme as for events, keyed by property number.
const std::set<std::string_view>& allowedValues(KorvelAnalyticsProperty property) {
    static const auto table = [] {
        std::vector<std::set<std::string_view>> sets;
        for (const auto key : allKorvelAnalyticsProperties()) {
            const auto values = sanitizerPropertyValues(key);
            sets.emplace_back(values.begin(), values.end());
        }
        return sets;
    }();
    return table.at(static_cast<std::size_t>(property));
}

// A category must both normalise and appear in the breadcrumb list; for example "Bluetooth" gives
// "bluetooth", and "wifi" gives none.
std::optional<std::string> breadcrumbCategory(std::optional<std::string_view> category) {
    if (!category) return std::nullopt;
    auto normalized = normalizedCategory(*category);
    if (!normalized || !sanitizerBreadcrumbCategories().contains(*normalized)) return std::nullopt;
    return normalized;
}

CrashBreadcrumb makeCrashBreadcrumb(KorvelBreadcrumbEvent event, std::optional<std::string_view> category) {
    CrashBreadcrumb breadcrumb;
    breadcrumb.level = CrashLevel::info;
    // A missing or refused category becomes "device", so every breadcrumb has a category.
    breadcrumb.category = breadcrumbCategory(category).value_or(std::string(kSanitizerDefaultBreadcrumbCategory));
    breadcrumb.message = std::string(rawValue(event));
    breadcrumb.type = "default";
    breadcrumb.timestamp = std::chrono::system_clock::now();
    return breadcrumb;
}

// A breadcrumb survives only if its message is the raw text of a known event. It is then rebuilt
// from scratch, so its level, type, category and any other fields are replaced, and only the
// timestamp is kept.
std::optional<CrashBreadcrumb> scrubCrashBreadcrumb(const CrashBreadcrumb& breadcrumb) {
    if (!breadcrumb.message) return std::nullopt;
    const auto event = korvelBreadcrumbEvent(*breadcrumb.message);
    if (!event) return std::nullopt;
    auto rebuilt = makeCrashBreadcrumb(*event, breadcrumb.category);
    rebuilt.timestamp = breadcrumb.timestamp;
    return rebuilt;
}

// The user's home folder is tried first, then any folder directly under "/home/".
std::string scrubbedUserPath(std::string_view path, std::string_view homeFolder) {
    // "/home//alice" names the same folder as "/home/alice": compare without repeated slashes.
    const auto collapsedPath = sanitizerCollapsedSlashes(path);
    auto home = sanitizerCollapsedSlashes(homeFolder);
    // A trailing slash is removed so that "/home/alice/" matches "/home/alice/src". A home of "/"
    // or an empty one fails the size check, so only the "/home/" rule applies.
    if (home.size() > 1 && home.ends_with('/')) home.pop_back();
    if (home.size() > 1 && home.starts_with('/') && sanitizerPathIsWithin(collapsedPath, home)) {
        return sanitizerReplaceLastComponent(collapsedPath, home);
    }
    // For example "/home/bob/a" finds the next slash at index 9 and gives "/home/<user>/a". With
    // no further slash, find returns npos, the whole path is taken as the folder, and "/home/bob"
    // becomes "/home/<user>".
    if (collapsedPath.starts_with(kSanitizerHomeRoot) && collapsedPath.size() > kSanitizerHomeRoot.size()) {
        const auto nameEnd = collapsedPath.find('/', kSanitizerHomeRoot.size());
        return sanitizerReplaceLastComponent(collapsedPath, std::string_view(collapsedPath).substr(0, nameEnd));
    }
    // A path outside both rules is returned with its slashes collapsed but otherwise unchanged.
    return collapsedPath;
}

// Takes the event by value and returns the scrubbed copy; each free-text or identifying field is
// removed or replaced, and only structure, known breadcrumbs and scrubbed frame paths remain.
CrashEvent scrubCrashEvent(CrashEvent event) {
    event.user.reset();
    event.request.reset();

    if (event.breadcrumbs) {
        std::vector<CrashBreadcrumb> rebuilt;
        rebuilt.reserve(event.breadcrumbs->size());
        for (const auto& breadcrumb : *event.breadcrumbs) {
            // Breadcrumbs that are not known events are dropped, so the rebuilt list may be
            // shorter than the original.
            if (auto scrubbed = scrubCrashBreadcrumb(breadcrumb)) rebuilt.push_back(std::move(*scrubbed));
        }
        event.breadcrumbs = std::move(rebuilt);
    }

    event.extra.clear();
    // A present message is replaced by one fixed text, so its contents never leave the program; an
    // absent message stays absent.
    if (event.message) event.message = std::string(kSanitizerScrubbedMessage);
    event.error.reset();
    event.logger.reset();
    event.serverName.reset();
    event.context.clear();

    // Read at every call: the filters run on the client's threads and the environment is not
    // written after start-up.
    const char* home = std::getenv("HOME");
    // When HOME is unset the empty home folder disables the first rule in scrubbedUserPath.
    const std::string_view homeFolder = home ? home : "";
    for (auto& exception : event.exceptions) {
        exception.value.reset();
        // Every exception type is replaced by one of two fixed names, chosen only by whether the
        // mechanism type is "AppHang".
        const bool hang = exception.mechanism && exception.mechanism->type == "AppHang";
        exception.type = hang ? "KorvelAppHang" : "KorvelCrash";
        if (exception.mechanism) {
            exception.mechanism->description.reset();
            exception.mechanism->data.clear();
            exception.mechanism->helpLink.reset();
        }
        for (auto& frame : exception.frames) {
            frame.fileName = sanitizerScrubbedPath(frame.fileName, homeFolder);
            frame.module = sanitizerScrubbedPath(frame.module, homeFolder);
        }
    }

    // Keeps only the "operation" and "failure_code" tags; an absent tag map stays absent.
    if (event.tags) std::erase_if(*event.tags, [](const auto& tag) { return !sanitizerKeepsTag(tag.first); });
    return event;
}

} // namespace ObservabilitySanitizer

} // namespace korvel

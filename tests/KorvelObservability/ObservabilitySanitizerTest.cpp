/*
 * Tests for ObservabilitySanitizer, which filters analytics properties and crash reports down to
 * fixed vocabularies before they leave the process. Most tests are tables of cases run in a loop,
 * with SCOPED_TRACE naming the failing case. Two tests compare their tables against
 * allKorvelAnalyticsEventNames() and allKorvelAnalyticsProperties() by size, so adding an event or
 * property fails them until it is tabled here. The crash tests build inputs full of personal data
 * and spell out the exact scrubbed result, and ScopedSanitizerTestHome sets $HOME for the case
 * whose path scrubbing depends on it.
 */
#include "KorvelObservability/ObservabilitySanitizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvel::observability_sanitizer_test {
namespace {

using Event = KorvelAnalyticsEventName;
using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;

// The cases show how normalizedCategory works: it lowercases ASCII letters and accepts only
// letters, digits, '.', '-' and '_'. It does not trim spaces but rejects them, and it rejects an
// empty text. The length limit is 64 and is checked on the input, so 64 capitals pass as 64
// lower-case letters and 65 characters fail.
TEST(ObservabilitySanitizerTest, NormalizesCategoryTexts) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"lower case", "device", "device"},
        {"capital first letter", "Device", "device"},
        {"all capitals", "USB_RECEIVER", "usb_receiver"},
        {"digits, dot and hyphen", "a.b-c_9", "a.b-c_9"},
        {"leading space", " device", std::nullopt},
        {"trailing space", "device ", std::nullopt},
        {"exclamation mark", "device!", std::nullopt},
        {"empty", "", std::nullopt},
        {"64 characters", std::string(64, 'a'), std::string(64, 'a')},
        {"64 capitals", std::string(64, 'A'), std::string(64, 'a')},
        {"65 characters", std::string(65, 'a'), std::nullopt},
        {"not ASCII", "d\xc3\xa9vice", std::nullopt},
        {"embedded NUL", std::string("dev\0ice", 7), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A nullopt expectation means the text is rejected outright, not returned unchanged.
        EXPECT_EQ(ObservabilitySanitizer::normalizedCategory(c.text), c.expected);
    }
}

// The cases show sanitize doing three things. It drops any property the event does not allow,
// whatever its value. It drops category texts that, once normalized, are not in that property's
// own list. It clamps numbers, integers to 0...100 and milliseconds to 0...120000. Only category
// values are checked against a property's kind: a boolean or integer under outcome passes, while a
// category under duration_ms is dropped because that property has no texts.
TEST(ObservabilitySanitizerTest, SanitizesPropertiesForTheirEvent) {
    const struct {
        const char* name;
        Event event;
        KorvelAnalyticsProperties input;
        KorvelAnalyticsProperties expected;
    } cases[] = {
        {"category sent in lower case",
         Event::navigationSectionOpened,
         {{Property::section, Value::category("Device")}},
         {{Property::section, Value::category("device")}}},
        {"category with a leading space dropped",
         Event::navigationSectionOpened,
         {{Property::section, Value::category(" device")}},
         {}},
        {"category with an exclamation mark dropped",
         Event::navigationSectionOpened,
         {{Property::section, Value::category("device!")}},
         {}},
        {"category outside the property's list dropped",
         Event::navigationSectionOpened,
         {{Property::section, Value::category("bluetooth")}},
         {}},
        {"text of another property's list dropped",
         Event::appReady,
         {{Property::outcome, Value::category("timeout")}},
         {}},
        {"integers clamped to 0...100",
         Event::onboardingPresented,
         {{Property::onboardingVersion, Value::integer(-5)}},
         {{Property::onboardingVersion, Value::integer(0)}}},
        {"integer above 100",
         Event::onboardingPresented,
         {{Property::onboardingVersion, Value::integer(150)}},
         {{Property::onboardingVersion, Value::integer(100)}}},
        {"integer in range",
         Event::onboardingPresented,
         {{Property::onboardingVersion, Value::integer(3)}},
         {{Property::onboardingVersion, Value::integer(3)}}},
        {"milliseconds clamped to 120000",
         Event::appReady,
         {{Property::durationMilliseconds, Value::milliseconds(200'000)}},
         {{Property::durationMilliseconds, Value::milliseconds(120'000)}}},
        {"negative milliseconds",
         Event::appReady,
         {{Property::durationMilliseconds, Value::milliseconds(-1)}},
         {{Property::durationMilliseconds, Value::milliseconds(0)}}},
        {"milliseconds above 100 are no integers",
         Event::appReady,
         {{Property::durationMilliseconds, Value::milliseconds(4'500)}},
         {{Property::durationMilliseconds, Value::milliseconds(4'500)}}},
        {"property the event does not allow dropped",
         Event::mainWindowOpened,
         {{Property::reason, Value::category("timeout")}, {Property::source, Value::category("menu_bar")}},
         {{Property::source, Value::category("menu_bar")}}},
        {"numbers under a disallowed property dropped too",
         Event::appStarted,
         {{Property::durationMilliseconds, Value::milliseconds(5)}, {Property::hasAppBinding, Value::boolean(true)}},
         {}},
        {"category under duration_ms dropped",
         Event::appReady,
         {{Property::durationMilliseconds, Value::category("succeeded")}},
         {}},
        {"boolean under outcome passes",
         Event::appReady,
         {{Property::outcome, Value::boolean(false)}},
         {{Property::outcome, Value::boolean(false)}}},
        {"integer under outcome passes clamped",
         Event::appReady,
         {{Property::outcome, Value::integer(150)}},
         {{Property::outcome, Value::integer(100)}}},
        {"booleans unchanged",
         Event::profileCreated,
         {{Property::hasAppBinding, Value::boolean(true)}, {Property::profileCountBucket, Value::category("One")}},
         {{Property::hasAppBinding, Value::boolean(true)}, {Property::profileCountBucket, Value::category("one")}}},
        {"empty map", Event::appReady, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservabilitySanitizer::sanitize(c.input, c.event), c.expected);
    }
}

// Pins the allowlist returned by allowedProperties for every event. Events sharing the same
// property set reuse one named set, so a change to a group is made in one place.
TEST(ObservabilitySanitizerTest, EveryEventAllowsTheTabledProperties) {
    // Shared by the completion events of discovery, first data, capabilities, refresh and update
    // checks.
    const std::set<Property> operationSet{
        Property::durationMilliseconds, Property::outcome,          Property::reason,
        Property::connectionCategory,   Property::capabilityBucket, Property::updateAvailable};
    const std::set<Property> profileChange{Property::profileCountBucket, Property::hasAppBinding};
    const std::set<Property> activation{Property::activationMode, Property::hasAppBinding, Property::outcome,
                                        Property::reason, Property::durationMilliseconds};
    const std::set<Property> sourceOutcome{Property::source, Property::outcome};
    const std::vector<std::pair<Event, std::set<Property>>> table = {
        {Event::appStarted, {Property::launchReason}},
        {Event::appReady, {Property::durationMilliseconds, Property::outcome}},
        {Event::mainWindowOpened, {Property::source}},
        {Event::menuBarOpened, {Property::source}},
        {Event::navigationSectionOpened, {Property::section}},
        {Event::duplicateLaunchBlocked, {Property::reason}},
        {Event::onboardingPresented, {Property::onboardingVersion, Property::durationMilliseconds}},
        {Event::inputMonitoringSettingsOpened, {Property::source}},
        {Event::inputMonitoringPermissionChanged, {Property::permissionState}},
        {Event::accessibilitySettingsOpened, {Property::source}},
        {Event::accessibilityPermissionChanged, {Property::permissionState}},
        {Event::onboardingCompleted, {Property::onboardingVersion, Property::durationMilliseconds}},
        {Event::deviceDiscoveryCompleted, operationSet},
        {Event::deviceConnectionChanged, {Property::connectionCategory, Property::outcome, Property::reason}},
        {Event::deviceFirstDataReady, operationSet},
        {Event::deviceCapabilitiesLoaded, operationSet},
        {Event::deviceRefreshStarted, {Property::source, Property::connectionCategory}},
        {Event::deviceRefreshCompleted, operationSet},
        {Event::deviceSettingChangeCompleted,
         {Property::settingCategory, Property::outcome, Property::reason, Property::durationMilliseconds}},
        {Event::receiverTargetSwitchCompleted, {Property::outcome, Property::reason, Property::durationMilliseconds}},
        {Event::lowBatteryNotificationShown, {Property::batteryBucket}},
        {Event::profileCreated, profileChange},
        {Event::profileUpdated, profileChange},
        {Event::profileDuplicated, profileChange},
        {Event::profileDeleted, profileChange},
        {Event::profileActivationCompleted, activation},
        {Event::profileAutoSwitchCompleted, activation},
        {Event::profileApplyCompleted,
         {Property::profileCountBucket, Property::activationMode, Property::hasAppBinding, Property::outcome,
          Property::durationMilliseconds}},
        {Event::buttonMappingChanged, {Property::actionCategory, Property::outcome}},
        {Event::launchAtLoginChanged,
         {Property::requestedState, Property::resultingState, Property::outcome, Property::reason,
          Property::durationMilliseconds}},
        {Event::updateCheckCompleted, operationSet},
        {Event::updateDownloadOpened, sourceOutcome},
        {Event::supportReportGenerated, sourceOutcome},
        {Event::supportIssueOpened, sourceOutcome},
    };
    // ASSERT rather than EXPECT stops the test when the counts differ, since the loop below would
    // then leave some event unchecked. Matching counts do not exclude a duplicated row.
    ASSERT_EQ(table.size(), allKorvelAnalyticsEventNames().size());
    for (const auto& [event, expected] : table) {
        // rawValue gives the event's wire name, so a failure names the event.
        SCOPED_TRACE(rawValue(event));
        EXPECT_EQ(ObservabilitySanitizer::allowedProperties(event), expected);
    }
}

// Pins allowedValues for every property. An empty set marks a property that takes only numbers or
// booleans, so no category text can pass under it.
TEST(ObservabilitySanitizerTest, EveryPropertyAllowsTheTabledTexts) {
    using Texts = std::set<std::string_view>;
    // requestedState and resultingState share the same two texts.
    const Texts states{"enabled", "disabled"};
    const std::vector<std::pair<Property, Texts>> table = {
        {Property::durationMilliseconds, {}},
        {Property::outcome,
         {"succeeded", "failed", "unavailable", "connected", "disconnected", "degraded", "timed_out", "cancelled",
          "unsupported", "readback_failed", "requested", "opened", "generated_locally"}},
        {Property::reason, {"existing_instance", "permission", "transport", "timeout", "unsupported", "unknown"}},
        {Property::section, {"device", "tune", "buttons", "profiles", "general", "about"}},
        {Property::launchReason, {"user", "login_item"}},
        {Property::onboardingVersion, {}},
        {Property::permissionState, {"granted", "not_enabled", "unknown"}},
        {Property::connectionCategory, {"bluetooth", "usb_receiver", "receiver", "unavailable", "unknown"}},
        {Property::settingCategory,
         {"dpi", "polling_rate", "acceleration", "scrolling", "natural_scrolling", "wheel_mode"}},
        {Property::capabilityBucket, {"none", "one_to_three", "four_to_seven", "eight_plus"}},
        {Property::batteryBucket, {"critical", "low", "warning"}},
        {Property::profileCountBucket, {"none", "one", "two_to_three", "four_plus"}},
        {Property::activationMode, {"manual", "automatic"}},
        {Property::hasAppBinding, {}},
        {Property::actionCategory, {"keyboard", "media", "navigation", "system", "gesture", "disabled"}},
        {Property::requestedState, states},
        {Property::resultingState, states},
        {Property::updateAvailable, {}},
        {Property::source,
         {"application", "status_item", "menu_bar", "general_settings", "general_settings_menu", "onboarding",
          "automatic", "manual", "buttons"}},
    };
    // As above, the count check makes a newly added property fail here until it has a row.
    ASSERT_EQ(table.size(), allKorvelAnalyticsProperties().size());
    for (const auto& [property, expected] : table) {
        SCOPED_TRACE(rawValue(property));
        EXPECT_EQ(ObservabilitySanitizer::allowedValues(property), expected);
    }
}

// Checks a rule that follows from the two tables above: under any allowed property whose text list
// is empty, a category is dropped. "unknown" is used because it is a valid text for reason,
// permissionState and connectionCategory. A pass therefore shows the empty list is consulted, not
// that the word is unknown everywhere.
TEST(ObservabilitySanitizerTest, CategoryUnderAPropertyWithoutTextsIsAlwaysDropped) {
    for (const auto event : allKorvelAnalyticsEventNames()) {
        for (const auto property : ObservabilitySanitizer::allowedProperties(event)) {
            // Properties with texts are covered by the table tests, so only the empty-list ones
            // are checked here.
            if (!ObservabilitySanitizer::allowedValues(property).empty()) continue;
            SCOPED_TRACE(std::string(rawValue(event)) + " " + std::string(rawValue(property)));
            EXPECT_TRUE(ObservabilitySanitizer::sanitize({{property, Value::category("unknown")}}, event).empty());
        }
    }
}

// breadcrumbCategory has its own list, separate from the analytics texts: "succeeded" is valid for
// outcome but rejected here. It normalizes case like normalizedCategory, and an absent category
// gives nullopt.
TEST(ObservabilitySanitizerTest, AcceptsOnlyBreadcrumbCategories) {
    const struct {
        const char* name;
        std::optional<std::string_view> category;
        std::optional<std::string> expected;
    } cases[] = {
        {"listed", "wake", "wake"},
        {"capital first letter", "Bluetooth", "bluetooth"},
        {"all capitals", "FIRST_DATA", "first_data"},
        {"not listed", "network", std::nullopt},
        {"an analytics text but no breadcrumb category", "succeeded", std::nullopt},
        {"leading space", " device", std::nullopt},
        {"empty", "", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservabilitySanitizer::breadcrumbCategory(c.category), c.expected);
    }
}

// Builds an input breadcrumb whose level, type, data (a URL with a user name) and origin are all
// values the scrubber must discard. Only message, category and timestamp vary by case.
CrashBreadcrumb sanitizerTestBreadcrumb(std::optional<std::string> message, std::optional<std::string> category,
                                        int secondsSinceEpoch) {
    CrashBreadcrumb breadcrumb;
    breadcrumb.level = CrashLevel::error;
    breadcrumb.category = std::move(category);
    breadcrumb.message = std::move(message);
    breadcrumb.type = "http";
    breadcrumb.data = {{"url", "https://example.invalid/alice"}};
    breadcrumb.origin = "user";
    // The timestamp is whole seconds since the epoch, so cases can tell kept breadcrumbs apart by
    // a small number.
    breadcrumb.timestamp = CrashTimestamp(std::chrono::seconds(secondsSinceEpoch));
    return breadcrumb;
}

// What the filters make of a kept breadcrumb: only the vocabulary's fields and its timestamp.
CrashBreadcrumb sanitizerTestRebuilt(std::string message, std::string category, int secondsSinceEpoch) {
    CrashBreadcrumb breadcrumb;
    breadcrumb.level = CrashLevel::info;
    breadcrumb.category = std::move(category);
    breadcrumb.message = std::move(message);
    breadcrumb.type = "default";
    breadcrumb.timestamp = CrashTimestamp(std::chrono::seconds(secondsSinceEpoch));
    return breadcrumb;
}

// The cases show how scrubCrashBreadcrumb handles the two fields. The message must match a
// vocabulary name exactly, case included, or the breadcrumb is dropped, and an absent message
// drops it too. The category is only normalized: a lower-cased listed category is kept, while an
// unlisted or absent one becomes "device" for these device messages. Either way the kept
// breadcrumb is rebuilt from scratch as in sanitizerTestRebuilt.
TEST(ObservabilitySanitizerTest, RebuildsOrDropsSingleBreadcrumbs) {
    const struct {
        const char* name;
        CrashBreadcrumb input;
        std::optional<CrashBreadcrumb> expected;
    } cases[] = {
        {"category with a capital first letter", sanitizerTestBreadcrumb("device_connected", "Bluetooth", 10),
         sanitizerTestRebuilt("device_connected", "bluetooth", 10)},
        {"category outside the list", sanitizerTestBreadcrumb("device_refresh_started", "network", 11),
         sanitizerTestRebuilt("device_refresh_started", "device", 11)},
        {"no category", sanitizerTestBreadcrumb("receiver_target_switched", std::nullopt, 12),
         sanitizerTestRebuilt("receiver_target_switched", "device", 12)},
        {"message outside the vocabulary", sanitizerTestBreadcrumb("GET /home/alice", "device", 13), std::nullopt},
        {"message of another case", sanitizerTestBreadcrumb("Device_Connected", "device", 14), std::nullopt},
        {"no message", sanitizerTestBreadcrumb(std::nullopt, "device", 15), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservabilitySanitizer::scrubCrashBreadcrumb(c.input), c.expected);
    }
}

// makeCrashBreadcrumb turns a vocabulary event into its snake_case message and stamps the current
// system_clock time. The check brackets that time between two reads of the clock.
TEST(ObservabilitySanitizerTest, MakesVocabularyBreadcrumbs) {
    const auto before = std::chrono::system_clock::now();
    auto breadcrumb =
        ObservabilitySanitizer::makeCrashBreadcrumb(KorvelBreadcrumbEvent::deviceWakeRecoveryStarted, "Wake");
    EXPECT_GE(breadcrumb.timestamp, before);
    EXPECT_LE(breadcrumb.timestamp, std::chrono::system_clock::now());
    // Resetting the timestamp to the epoch lets the rest be compared with a rebuilt breadcrumb at
    // second 0.
    breadcrumb.timestamp = {};
    EXPECT_EQ(breadcrumb, sanitizerTestRebuilt("device_wake_recovery_started", "wake", 0));

    // An absent category and an unlisted one both fall back to "device" for this event.
    EXPECT_EQ(
        ObservabilitySanitizer::makeCrashBreadcrumb(KorvelBreadcrumbEvent::deviceConnected, std::nullopt).category,
        "device");
    EXPECT_EQ(ObservabilitySanitizer::makeCrashBreadcrumb(KorvelBreadcrumbEvent::deviceConnected, "elsewhere").category,
              "device");
}

// The cases show how scrubbedUserPath(path, home) works. A path starting with /home/ has its next
// component replaced by <user> whatever the home folder is. A path inside the given home folder
// has that folder's last component replaced. Matching is by whole components, so "alicia" is not
// inside "alice". Repeated slashes are collapsed in both arguments before matching, and a trailing
// slash on the home folder is ignored. A root home of "/" and relative paths change nothing, and
// /home only counts at the start of the path.
TEST(ObservabilitySanitizerTest, TakesTheUserNameOutOfPaths) {
    const struct {
        const char* name;
        std::string path;
        std::string home;
        std::string expected;
    } cases[] = {
        {"file under /home", "/home/alice/src/korvel/main.cpp", "", "/home/<user>/src/korvel/main.cpp"},
        {"another user's folder", "/home/bob/lib/libfoo.so", "/home/alice", "/home/<user>/lib/libfoo.so"},
        {"the user folder itself", "/home/alice", "", "/home/<user>"},
        {"home folder elsewhere", "/srv/people/alice/build/korvel", "/srv/people/alice",
         "/srv/people/<user>/build/korvel"},
        {"home folder with a trailing slash", "/srv/people/alice/x.cpp", "/srv/people/alice/",
         "/srv/people/<user>/x.cpp"},
        {"a sibling of the home folder", "/srv/people/alicia/x.cpp", "/srv/people/alice", "/srv/people/alicia/x.cpp"},
        {"system library", "/usr/lib/x86_64-linux-gnu/libc.so.6", "/home/alice", "/usr/lib/x86_64-linux-gnu/libc.so.6"},
        {"root home ignored", "/usr/bin/korvel", "/", "/usr/bin/korvel"},
        {"/home itself", "/home/", "", "/home/"},
        {"repeated slashes", "//home//alice//x", "", "/home/<user>/x"},
        {"repeated slashes in the home folder", "/srv/people/alice/x", "/srv//people/alice", "/srv/people/<user>/x"},
        {"not at the start", "/mnt/home/alice/x", "", "/mnt/home/alice/x"},
        {"relative path", "src/main.cpp", "/home/alice", "src/main.cpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservabilitySanitizer::scrubbedUserPath(c.path, c.home), c.expected);
    }
}

// Sets $HOME for one test and puts the old value back.
class ScopedSanitizerTestHome {
public:
    // Saves the previous value only if HOME was set, so the destructor can tell "unset" from
    // "empty".
    explicit ScopedSanitizerTestHome(const char* home) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home, 1);
    }
    // Restores the old value, or removes HOME again if the test created it.
    ~ScopedSanitizerTestHome() {
        if (old_)
            ::setenv("HOME", old_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // Copying is deleted so two objects can never both restore HOME.
    ScopedSanitizerTestHome(const ScopedSanitizerTestHome&) = delete;
    ScopedSanitizerTestHome& operator=(const ScopedSanitizerTestHome&) = delete;

private:
    // nullopt means HOME was unset before the test.
    std::optional<std::string> old_;
};

// Expected frames are built with this same helper, so instruction and image addresses are expected
// to pass through scrubbing unchanged.
CrashStackFrame sanitizerTestFrame(std::string function, std::optional<std::string> module,
                                   std::optional<std::string> fileName, uint64_t address) {
    CrashStackFrame frame;
    frame.function = std::move(function);
    frame.module = std::move(module);
    frame.fileName = std::move(fileName);
    frame.instructionAddress = address;
    frame.imageAddress = 0x400000;
    return frame;
}

// The exception value and the mechanism's description, data and help link are all material the
// scrubber must remove. With nullopt the exception has no mechanism at all.
CrashException sanitizerTestException(std::optional<std::string> mechanismType) {
    CrashException exception;
    exception.type = "SIGSEGV";
    exception.value = "Segmentation fault at /home/alice/secret.txt";
    if (mechanismType) {
        exception.mechanism = CrashExceptionMechanism{
            .type = *mechanismType,
            .description = "faulting address 0x10",
            .data = {{"signal", "11"}},
            .helpLink = "https://example.invalid/help",
            .handled = false,
        };
    }
    return exception;
}

// Walks every CrashEvent field through scrubCrashEvent. Identity and build fields are kept: event
// ID, timestamp, level, release and environment. User, request, extra, error, logger, server name
// and context are all removed, as the defaulted fields of expected show. The free-text message is
// replaced by a fixed name, and breadcrumbs follow the single-breadcrumb rules.
TEST(ObservabilitySanitizerTest, ScrubsWholeCrashEvents) {
    // With HOME set here, the module path under /var/people/alice gets scrubbed. The /home/alice
    // file path is scrubbed by the /home rule instead.
    ScopedSanitizerTestHome home("/var/people/alice");

    CrashEvent event;
    event.eventID = "0123456789abcdef0123456789abcdef";
    event.timestamp = CrashTimestamp(std::chrono::seconds(1'700'000'000));
    event.level = CrashLevel::fatal;
    event.message = "Could not open /home/alice/notes.txt";
    event.user = CrashUser{.id = "42", .userName = "alice", .email = "alice@example.invalid", .ipAddress = "10.0.0.1"};
    event.request = CrashRequest{.url = "https://example.invalid", .method = "GET", .headers = {{"Cookie", "x"}}};
    event.breadcrumbs = std::vector<CrashBreadcrumb>{
        sanitizerTestBreadcrumb("device_connected", "Bluetooth", 1),
        sanitizerTestBreadcrumb("opened /home/alice", "device", 2),
        sanitizerTestBreadcrumb("device_disconnected", "somewhere", 3),
        sanitizerTestBreadcrumb(std::nullopt, "device", 4),
    };
    event.extra = {{"path", "/home/alice"}};
    event.error = "errno 2";
    event.logger = "main";
    event.serverName = "alices-laptop";
    event.context = {{"os", {{"name", "Debian"}}}, {"device", {{"hostname", "alices-laptop"}}}};
    auto hang = sanitizerTestException("AppHang");
    hang.frames = {
        sanitizerTestFrame("main", "/var/people/alice/bin/korvel", "/home/alice/src/korvel/main.cpp", 0x1000),
        sanitizerTestFrame("poll", "/usr/lib/libc.so.6", std::nullopt, 0x2000),
    };
    // Only a mechanism type of exactly "AppHang" becomes KorvelAppHang; other spellings, a
    // trailing space or no mechanism give KorvelCrash.
    event.exceptions = {hang,
                        sanitizerTestException("apphang"),
                        sanitizerTestException("APPHANG"),
                        sanitizerTestException("signalhandler"),
                        sanitizerTestException("AppHang "),
                        sanitizerTestException(std::nullopt)};
    // Tags are kept by exact key, so "operation" survives while "Operation" and "user" are
    // dropped.
    event.tags = std::map<std::string, std::string>{
        {"operation", "device.refresh"}, {"failure_code", "unknown"}, {"user", "alice"}, {"Operation", "x"}};
    event.release = "korvel@1.2.0+45";
    event.environment = "production";

    CrashEvent expected;
    expected.eventID = event.eventID;
    expected.timestamp = event.timestamp;
    expected.level = CrashLevel::fatal;
    expected.message = "korvel_operation_failed";
    expected.breadcrumbs = std::vector<CrashBreadcrumb>{
        sanitizerTestRebuilt("device_connected", "bluetooth", 1),
        sanitizerTestRebuilt("device_disconnected", "device", 3),
    };
    // Every mechanism field but the type and handled flag is expected to come back
    // default-constructed.
    CrashExceptionMechanism scrubbedMechanism;
    scrubbedMechanism.handled = false;
    // Builds an expected exception with no value and no frames, with only the replaced type and,
    // if given, the stripped mechanism.
    auto scrubbedException = [&](std::string type, std::optional<std::string> mechanismType) {
        CrashException exception;
        exception.type = std::move(type);
        if (mechanismType) {
            exception.mechanism = scrubbedMechanism;
            exception.mechanism->type = *mechanismType;
        }
        return exception;
    };
    auto scrubbedHang = scrubbedException("KorvelAppHang", "AppHang");
    // Function names, addresses and the libc path are kept; only the user's folder in each path
    // becomes <user>.
    scrubbedHang.frames = {
        sanitizerTestFrame("main", "/var/people/<user>/bin/korvel", "/home/<user>/src/korvel/main.cpp", 0x1000),
        sanitizerTestFrame("poll", "/usr/lib/libc.so.6", std::nullopt, 0x2000),
    };
    expected.exceptions = {scrubbedHang,
                           scrubbedException("KorvelCrash", "apphang"),
                           scrubbedException("KorvelCrash", "APPHANG"),
                           scrubbedException("KorvelCrash", "signalhandler"),
                           scrubbedException("KorvelCrash", "AppHang "),
                           scrubbedException("KorvelCrash", std::nullopt)};
    expected.tags = std::map<std::string, std::string>{{"operation", "device.refresh"}, {"failure_code", "unknown"}};
    expected.release = event.release;
    expected.environment = event.environment;

    EXPECT_EQ(ObservabilitySanitizer::scrubCrashEvent(event), expected);
}

// Checks that the scrubber does not invent fields. An event with only an ID comes back equal to
// itself.
TEST(ObservabilitySanitizerTest, LeavesAbsentCrashFieldsAbsent) {
    CrashEvent event;
    event.eventID = "0123456789abcdef0123456789abcdef";
    // Present but empty lists stay present; absent ones stay absent; no message is made up.
    EXPECT_EQ(ObservabilitySanitizer::scrubCrashEvent(event), event);

    // Every breadcrumb and tag here gets dropped, yet both lists must come back present and empty
    // rather than absent.
    event.breadcrumbs = std::vector<CrashBreadcrumb>{sanitizerTestBreadcrumb("nothing we know", "device", 1)};
    event.tags = std::map<std::string, std::string>{{"user", "alice"}};
    const auto scrubbed = ObservabilitySanitizer::scrubCrashEvent(event);
    ASSERT_TRUE(scrubbed.breadcrumbs.has_value());
    EXPECT_TRUE(scrubbed.breadcrumbs->empty());
    ASSERT_TRUE(scrubbed.tags.has_value());
    EXPECT_TRUE(scrubbed.tags->empty());
    EXPECT_EQ(scrubbed.message, std::nullopt);
}

// The crash client calls its filters on threads of its own, possibly before anything else has
// touched the shared tables (each test runs in a process of its own).
TEST(ObservabilitySanitizerTest, FiltersRunOnSeveralThreadsAtOnce) {
    // The input mixes kept and dropped items, so each thread takes both the keep and the drop
    // paths.
    CrashEvent event;
    event.message = "free text";
    event.breadcrumbs = std::vector<CrashBreadcrumb>{sanitizerTestBreadcrumb("device_connected", "Receiver", 1),
                                                     sanitizerTestBreadcrumb("other", "device", 2)};
    event.tags = std::map<std::string, std::string>{{"operation", "device.refresh"}, {"user", "alice"}};
    // "Failed" should be lowercased and 500000 clamped to 120000. section is not allowed for
    // deviceRefreshCompleted, so it should be dropped.
    const KorvelAnalyticsProperties properties{{Property::outcome, Value::category("Failed")},
                                               {Property::durationMilliseconds, Value::milliseconds(500'000)},
                                               {Property::section, Value::category("device")}};

    constexpr int threadCount = 4;
    // Each thread writes only its own slot, so the result vectors need no lock. The slots start as
    // nullopt until a thread fills them.
    std::vector<std::optional<CrashEvent>> events(threadCount);
    std::vector<std::optional<KorvelAnalyticsProperties>> sanitized(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        // The event and properties are captured by reference and only read; index is copied so
        // each thread keeps its own.
        threads.emplace_back([&, index] {
            events[index] = ObservabilitySanitizer::scrubCrashEvent(event);
            sanitized[index] = ObservabilitySanitizer::sanitize(properties, Event::deviceRefreshCompleted);
        });
    }
    // Joining before reading the slots makes every thread's writes visible here.
    for (auto& thread : threads) thread.join();

    // The reference result is computed after the threads finish. The two asserts below check that
    // it is the expected one, so the per-thread comparisons are not against a wrong baseline.
    const auto expectedEvent = ObservabilitySanitizer::scrubCrashEvent(event);
    ASSERT_EQ(expectedEvent.breadcrumbs->size(), 1u);
    EXPECT_EQ(expectedEvent.breadcrumbs->front().category, "receiver");
    const KorvelAnalyticsProperties expectedProperties{{Property::outcome, Value::category("failed")},
                                                       {Property::durationMilliseconds, Value::milliseconds(120'000)}};
    // Every thread must have produced the same result as the single-threaded call.
    for (int index = 0; index < threadCount; ++index) {
        EXPECT_EQ(events[index], expectedEvent);
        EXPECT_EQ(sanitized[index], expectedProperties);
    }
}

} // namespace
} // namespace korvel::observability_sanitizer_test

/*
 * Declares the reporting enums, the conversions between their cases and sent texts, a property
 * value that holds one of four kinds, and the analytics event that stores a name with its
 * sanitized property map. Enumerator order is significant: the implementation's tables are indexed
 * by each case's underlying value and checked against it at compile time.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korvel {

// The closed vocabulary of everything the program reports. Raw values are the texts sent; a text
// converts back only on an exact, case-sensitive match.

enum class KorvelAnalyticsEventName {
    // Order must match the rows of the event-name table; inserting a case without a row at the
    // same position fails the compile-time order check.
    appStarted,
    appReady,
    mainWindowOpened,
    menuBarOpened,
    navigationSectionOpened,
    duplicateLaunchBlocked,
    onboardingPresented,
    inputMonitoringSettingsOpened,
    inputMonitoringPermissionChanged,
    accessibilitySettingsOpened,
    accessibilityPermissionChanged,
    onboardingCompleted,
    deviceDiscoveryCompleted,
    deviceConnectionChanged,
    deviceFirstDataReady,
    deviceCapabilitiesLoaded,
    deviceRefreshStarted,
    deviceRefreshCompleted,
    deviceSettingChangeCompleted,
    receiverTargetSwitchCompleted,
    lowBatteryNotificationShown,
    profileCreated,
    profileUpdated,
    profileDuplicated,
    profileDeleted,
    profileActivationCompleted,
    profileAutoSwitchCompleted,
    profileApplyCompleted,
    buttonMappingChanged,
    launchAtLoginChanged,
    updateCheckCompleted,
    updateDownloadOpened,
    supportReportGenerated,
    supportIssueOpened,
};

// Used as the key of KorvelAnalyticsProperties; std::map orders keys by this enum's value, so
// properties iterate in declaration order.
enum class KorvelAnalyticsProperty {
    durationMilliseconds,
    outcome,
    reason,
    section,
    launchReason,
    onboardingVersion,
    permissionState,
    connectionCategory,
    settingCategory,
    capabilityBucket,
    batteryBucket,
    profileCountBucket,
    activationMode,
    hasAppBinding,
    actionCategory,
    requestedState,
    resultingState,
    updateAvailable,
    source,
};

enum class KorvelBreadcrumbEvent {
    deviceConnected,
    deviceDisconnected,
    deviceProbeTimedOut,
    deviceWakeRecoveryStarted,
    deviceWakeRecoveryCompleted,
    receiverTargetSwitched,
    deviceRefreshStarted,
    deviceRefreshCompleted,
};

// Span operations and fault operations.
enum class KorvelPerformanceOperation {
    appStartup,
    deviceDiscovery,
    deviceFirstData,
    deviceCapabilities,
    deviceRefresh,
    deviceSettingWrite,
    profileApply,
    launchAtLogin,
    updateCheck,
};

enum class KorvelPerformanceOutcome {
    succeeded,
    failed,
    unavailable,
    timedOut,
    cancelled,
    unsupported,
    readbackFailed,
    opened,
};

enum class KorvelFaultCode {
    unknown,
};

enum class ObservabilityEnvironment {
    development,
    candidate,
    production,
};

// Each returns an empty view for a value outside its table.
std::string_view rawValue(KorvelAnalyticsEventName name);
std::string_view rawValue(KorvelAnalyticsProperty property);
std::string_view rawValue(KorvelBreadcrumbEvent event);
std::string_view rawValue(KorvelPerformanceOperation operation);
std::string_view rawValue(KorvelPerformanceOutcome outcome);
std::string_view rawValue(KorvelFaultCode code);
std::string_view rawValue(ObservabilityEnvironment environment);

// Each returns nullopt unless the text equals a sent text exactly.
std::optional<KorvelAnalyticsEventName> korvelAnalyticsEventName(std::string_view text);
std::optional<KorvelAnalyticsProperty> korvelAnalyticsProperty(std::string_view text);
std::optional<KorvelBreadcrumbEvent> korvelBreadcrumbEvent(std::string_view text);
std::optional<KorvelPerformanceOperation> korvelPerformanceOperation(std::string_view text);
std::optional<KorvelPerformanceOutcome> korvelPerformanceOutcome(std::string_view text);
std::optional<KorvelFaultCode> korvelFaultCode(std::string_view text);
std::optional<ObservabilityEnvironment> observabilityEnvironment(std::string_view text);

// Every case, in table order.
std::span<const KorvelAnalyticsEventName> allKorvelAnalyticsEventNames();
std::span<const KorvelAnalyticsProperty> allKorvelAnalyticsProperties();
std::span<const KorvelBreadcrumbEvent> allKorvelBreadcrumbEvents();

// One property value: a category text, an integer, a duration in milliseconds or a boolean.
struct KorvelAnalyticsValue {
    // Enumerators are in the same order as the variant's alternatives; kind() depends on that.
    enum class Kind { category, integer, milliseconds, boolean };

    struct Category {
        std::string text;
        bool operator==(const Category&) const = default;
    };
    struct Integer {
        int64_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    struct Milliseconds {
        int64_t value = 0;
        bool operator==(const Milliseconds&) const = default;
    };
    struct Boolean {
        bool value = false;
        bool operator==(const Boolean&) const = default;
    };

    // Alternatives in the order of Kind.
    std::variant<Category, Integer, Milliseconds, Boolean> payload;

    // Factories that set the payload to the matching alternative, so the caller need not build the
    // variant by hand.
    static KorvelAnalyticsValue category(std::string text) { return {Category{std::move(text)}}; }
    static KorvelAnalyticsValue integer(int64_t value) { return {Integer{value}}; }
    static KorvelAnalyticsValue milliseconds(int64_t value) { return {Milliseconds{value}}; }
    static KorvelAnalyticsValue boolean(bool value) { return {Boolean{value}}; }

    // Casts the variant's active index straight to Kind; reordering either Kind or the variant
    // alternatives without the other would make this report the wrong kind.
    Kind kind() const { return static_cast<Kind>(payload.index()); }

    // Defaulted equality compares the variants: equal only with the same alternative and equal
    // value, so integer(5) and milliseconds(5) differ.
    bool operator==(const KorvelAnalyticsValue&) const = default;
};

using KorvelAnalyticsProperties = std::map<KorvelAnalyticsProperty, KorvelAnalyticsValue>;

// An analytics event whose properties are already sanitized for its name.
class KorvelAnalyticsEvent {
public:
    // The constructor sanitizes properties for name; with the default empty map the event carries
    // no properties.
    KorvelAnalyticsEvent(KorvelAnalyticsEventName name, const KorvelAnalyticsProperties& properties = {});

    KorvelAnalyticsEventName name() const { return name_; }
    const KorvelAnalyticsProperties& properties() const { return properties_; }

    // Compares name and the stored, already sanitized map, so events built from different raw maps
    // compare equal when sanitizing yields the same result.
    bool operator==(const KorvelAnalyticsEvent&) const = default;

private:
    KorvelAnalyticsEventName name_;
    KorvelAnalyticsProperties properties_;
};

} // namespace korvel

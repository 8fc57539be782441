/*
 * Converts each reporting enum to the text it is sent as and back, using one constexpr table per
 * enum whose rows are checked at compile time against the enum's declaration order. Because of
 * that check, the case-to-text direction indexes a table directly by the case's underlying value,
 * while the text-to-case direction scans the same table for an exact match. Separate case-only
 * arrays, built at compile time from the same tables, back the functions that list every case. The
 * analytics event constructor is also defined here and runs its properties through the sanitizer,
 * so a constructed event only ever holds the sanitized map.
 */
#include "KorvelObservability/ObservabilityVocabulary.h"

#include "KorvelObservability/ObservabilitySanitizer.h"

#include <array>
#include <utility>

namespace korvel {

namespace {

// One row pairing a case with its sent text; the text views string literals, which have static
// storage, so the views returned by rawValue never dangle.
template <typename Enum>
struct VocabularyEntry {
    Enum value;
    std::string_view raw;
};

// Tables in declaration order, so a case's position is its index.
constexpr std::array<VocabularyEntry<KorvelAnalyticsEventName>, 34> kVocabularyEventNames{{
    {KorvelAnalyticsEventName::appStarted, "app_started"},
    {KorvelAnalyticsEventName::appReady, "app_ready"},
    {KorvelAnalyticsEventName::mainWindowOpened, "main_window_opened"},
    {KorvelAnalyticsEventName::menuBarOpened, "menu_bar_opened"},
    {KorvelAnalyticsEventName::navigationSectionOpened, "navigation_section_opened"},
    {KorvelAnalyticsEventName::duplicateLaunchBlocked, "duplicate_launch_blocked"},
    {KorvelAnalyticsEventName::onboardingPresented, "onboarding_presented"},
    {KorvelAnalyticsEventName::inputMonitoringSettingsOpened, "input_monitoring_settings_opened"},
    {KorvelAnalyticsEventName::inputMonitoringPermissionChanged, "input_monitoring_permission_changed"},
    {KorvelAnalyticsEventName::accessibilitySettingsOpened, "accessibility_settings_opened"},
    {KorvelAnalyticsEventName::accessibilityPermissionChanged, "accessibility_permission_changed"},
    {KorvelAnalyticsEventName::onboardingCompleted, "onboarding_completed"},
    {KorvelAnalyticsEventName::deviceDiscoveryCompleted, "device_discovery_completed"},
    {KorvelAnalyticsEventName::deviceConnectionChanged, "device_connection_changed"},
    {KorvelAnalyticsEventName::deviceFirstDataReady, "device_first_data_ready"},
    {KorvelAnalyticsEventName::deviceCapabilitiesLoaded, "device_capabilities_loaded"},
    {KorvelAnalyticsEventName::deviceRefreshStarted, "device_refresh_started"},
    {KorvelAnalyticsEventName::deviceRefreshCompleted, "device_refresh_completed"},
    {KorvelAnalyticsEventName::deviceSettingChangeCompleted, "device_setting_change_completed"},
    {KorvelAnalyticsEventName::receiverTargetSwitchCompleted, "receiver_target_switch_completed"},
    {KorvelAnalyticsEventName::lowBatteryNotificationShown, "low_battery_notification_shown"},
    {KorvelAnalyticsEventName::profileCreated, "profile_created"},
    {KorvelAnalyticsEventName::profileUpdated, "profile_updated"},
    {KorvelAnalyticsEventName::profileDuplicated, "profile_duplicated"},
    {KorvelAnalyticsEventName::profileDeleted, "profile_deleted"},
    {KorvelAnalyticsEventName::profileActivationCompleted, "profile_activation_completed"},
    {KorvelAnalyticsEventName::profileAutoSwitchCompleted, "profile_auto_switch_completed"},
    {KorvelAnalyticsEventName::profileApplyCompleted, "profile_apply_completed"},
    {KorvelAnalyticsEventName::buttonMappingChanged, "button_mapping_changed"},
    {KorvelAnalyticsEventName::launchAtLoginChanged, "launch_at_login_changed"},
    {KorvelAnalyticsEventName::updateCheckCompleted, "update_check_completed"},
    {KorvelAnalyticsEventName::updateDownloadOpened, "update_download_opened"},
    {KorvelAnalyticsEventName::supportReportGenerated, "support_report_generated"},
    {KorvelAnalyticsEventName::supportIssueOpened, "support_issue_opened"},
}};

// The sent text is the table's, not the case name: durationMilliseconds is sent as "duration_ms".
constexpr std::array<VocabularyEntry<KorvelAnalyticsProperty>, 19> kVocabularyProperties{{
    {KorvelAnalyticsProperty::durationMilliseconds, "duration_ms"},
    {KorvelAnalyticsProperty::outcome, "outcome"},
    {KorvelAnalyticsProperty::reason, "reason"},
    {KorvelAnalyticsProperty::section, "section"},
    {KorvelAnalyticsProperty::launchReason, "launch_reason"},
    {KorvelAnalyticsProperty::onboardingVersion, "onboarding_version"},
    {KorvelAnalyticsProperty::permissionState, "permission_state"},
    {KorvelAnalyticsProperty::connectionCategory, "connection_category"},
    {KorvelAnalyticsProperty::settingCategory, "setting_category"},
    {KorvelAnalyticsProperty::capabilityBucket, "capability_bucket"},
    {KorvelAnalyticsProperty::batteryBucket, "battery_bucket"},
    {KorvelAnalyticsProperty::profileCountBucket, "profile_count_bucket"},
    {KorvelAnalyticsProperty::activationMode, "activation_mode"},
    {KorvelAnalyticsProperty::hasAppBinding, "has_app_binding"},
    {KorvelAnalyticsProperty::actionCategory, "action_category"},
    {KorvelAnalyticsProperty::requestedState, "requested_state"},
    {KorvelAnalyticsProperty::resultingState, "resulting_state"},
    {KorvelAnalyticsProperty::updateAvailable, "update_available"},
    {KorvelAnalyticsProperty::source, "source"},
}};

// Two texts here also appear in the event-name table, e.g. "device_refresh_started"; each lookup
// searches only its own table, so the same text converts to a different enum depending on the
// function called.
constexpr std::array<VocabularyEntry<KorvelBreadcrumbEvent>, 8> kVocabularyBreadcrumbs{{
    {KorvelBreadcrumbEvent::deviceConnected, "device_connected"},
    {KorvelBreadcrumbEvent::deviceDisconnected, "device_disconnected"},
    {KorvelBreadcrumbEvent::deviceProbeTimedOut, "device_probe_timed_out"},
    {KorvelBreadcrumbEvent::deviceWakeRecoveryStarted, "device_wake_recovery_started"},
    {KorvelBreadcrumbEvent::deviceWakeRecoveryCompleted, "device_wake_recovery_completed"},
    {KorvelBreadcrumbEvent::receiverTargetSwitched, "receiver_target_switched"},
    {KorvelBreadcrumbEvent::deviceRefreshStarted, "device_refresh_started"},
    {KorvelBreadcrumbEvent::deviceRefreshCompleted, "device_refresh_completed"},
}};

// Texts use a dotted area.action form, and the area does not always follow the case name:
// launchAtLogin is sent as "system.launch_at_login".
constexpr std::array<VocabularyEntry<KorvelPerformanceOperation>, 9> kVocabularyOperations{{
    {KorvelPerformanceOperation::appStartup, "app.startup"},
    {KorvelPerformanceOperation::deviceDiscovery, "device.discovery"},
    {KorvelPerformanceOperation::deviceFirstData, "device.first_data"},
    {KorvelPerformanceOperation::deviceCapabilities, "device.capabilities"},
    {KorvelPerformanceOperation::deviceRefresh, "device.refresh"},
    {KorvelPerformanceOperation::deviceSettingWrite, "device.setting_write"},
    {KorvelPerformanceOperation::profileApply, "profile.apply"},
    {KorvelPerformanceOperation::launchAtLogin, "system.launch_at_login"},
    {KorvelPerformanceOperation::updateCheck, "update.check"},
}};

constexpr std::array<VocabularyEntry<KorvelPerformanceOutcome>, 8> kVocabularyOutcomes{{
    {KorvelPerformanceOutcome::succeeded, "succeeded"},
    {KorvelPerformanceOutcome::failed, "failed"},
    {KorvelPerformanceOutcome::unavailable, "unavailable"},
    {KorvelPerformanceOutcome::timedOut, "timed_out"},
    {KorvelPerformanceOutcome::cancelled, "cancelled"},
    {KorvelPerformanceOutcome::unsupported, "unsupported"},
    {KorvelPerformanceOutcome::readbackFailed, "readback_failed"},
    {KorvelPerformanceOutcome::opened, "opened"},
}};

// A single row, so "unknown" is the only text that converts to a fault code; any other text gives
// nullopt.
constexpr std::array<VocabularyEntry<KorvelFaultCode>, 1> kVocabularyFaultCodes{{
    {KorvelFaultCode::unknown, "unknown"},
}};

constexpr std::array<VocabularyEntry<ObservabilityEnvironment>, 3> kVocabularyEnvironments{{
    {ObservabilityEnvironment::development, "development"},
    {ObservabilityEnvironment::candidate, "candidate"},
    {ObservabilityEnvironment::production, "production"},
}};

// True only when row i holds the case whose underlying value is i; for example, swapping the first
// two outcome rows puts failed (value 1) at row 0, and the check returns false.
template <typename Enum, std::size_t N>
constexpr bool vocabularyInDeclarationOrder(const std::array<VocabularyEntry<Enum>, N>& table) {
    for (std::size_t index = 0; index < N; ++index) {
        if (static_cast<std::size_t>(table[index].value) != index) return false;
    }
    return true;
}

// These fail the build when rows are reordered or a row names the wrong case, which is what makes
// the direct indexing in vocabularyRaw correct.
static_assert(vocabularyInDeclarationOrder(kVocabularyEventNames));
static_assert(vocabularyInDeclarationOrder(kVocabularyProperties));
static_assert(vocabularyInDeclarationOrder(kVocabularyBreadcrumbs));
static_assert(vocabularyInDeclarationOrder(kVocabularyOperations));
static_assert(vocabularyInDeclarationOrder(kVocabularyOutcomes));
static_assert(vocabularyInDeclarationOrder(kVocabularyFaultCodes));
static_assert(vocabularyInDeclarationOrder(kVocabularyEnvironments));

// Looks up by underlying value in constant time; a value at or past N, such as one cast from an
// out-of-range integer, yields an empty view rather than an index past the array.
template <typename Enum, std::size_t N>
std::string_view vocabularyRaw(const std::array<VocabularyEntry<Enum>, N>& table, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table[index].raw : std::string_view{};
}

// Linear scan with exact byte comparison, so "App_Started" or "app_started " gives nullopt; the
// largest table has 34 rows, so at most 34 comparisons.
template <typename Enum, std::size_t N>
std::optional<Enum> vocabularyCase(const std::array<VocabularyEntry<Enum>, N>& table, std::string_view text) {
    for (const auto& entry : table) {
        if (entry.raw == text) return entry.value;
    }
    return std::nullopt;
}

// Strips the texts so a span of plain cases can be handed out; being constexpr, the arrays below
// are filled at compile time.
template <typename Enum, std::size_t N>
constexpr std::array<Enum, N> vocabularyCases(const std::array<VocabularyEntry<Enum>, N>& table) {
    std::array<Enum, N> cases{};
    for (std::size_t index = 0; index < N; ++index) cases[index] = table[index].value;
    return cases;
}

// These namespace-scope arrays have static storage, so the spans returned by the all... functions
// stay valid for the whole program.
constexpr auto kVocabularyAllEventNames = vocabularyCases(kVocabularyEventNames);
constexpr auto kVocabularyAllProperties = vocabularyCases(kVocabularyProperties);
constexpr auto kVocabularyAllBreadcrumbs = vocabularyCases(kVocabularyBreadcrumbs);

} // namespace

// Each overload forwards to the shared lookup with its own table; values outside the table give an
// empty view.
std::string_view rawValue(KorvelAnalyticsEventName name) { return vocabularyRaw(kVocabularyEventNames, name); }
std::string_view rawValue(KorvelAnalyticsProperty property) { return vocabularyRaw(kVocabularyProperties, property); }
std::string_view rawValue(KorvelBreadcrumbEvent event) { return vocabularyRaw(kVocabularyBreadcrumbs, event); }
std::string_view rawValue(KorvelPerformanceOperation operation) {
    return vocabularyRaw(kVocabularyOperations, operation);
}
std::string_view rawValue(KorvelPerformanceOutcome outcome) { return vocabularyRaw(kVocabularyOutcomes, outcome); }
std::string_view rawValue(KorvelFaultCode code) { return vocabularyRaw(kVocabularyFaultCodes, code); }
std::string_view rawValue(ObservabilityEnvironment environment) {
    return vocabularyRaw(kVocabularyEnvironments, environment);
}

// Each returns nullopt when the text matches no row exactly; no trimming or case folding is done.
std::optional<KorvelAnalyticsEventName> korvelAnalyticsEventName(std::string_view text) {
    return vocabularyCase(kVocabularyEventNames, text);
}
std::optional<KorvelAnalyticsProperty> korvelAnalyticsProperty(std::string_view text) {
    return vocabularyCase(kVocabularyProperties, text);
}
std::optional<KorvelBreadcrumbEvent> korvelBreadcrumbEvent(std::string_view text) {
    return vocabularyCase(kVocabularyBreadcrumbs, text);
}
std::optional<KorvelPerformanceOperation> korvelPerformanceOperation(std::string_view text) {
    return vocabularyCase(kVocabularyOperations, text);
}
std::optional<KorvelPerformanceOutcome> korvelPerformanceOutcome(std::string_view text) {
    return vocabularyCase(kVocabularyOutcomes, text);
}
std::optional<KorvelFaultCode> korvelFaultCode(std::string_view text) {
    return vocabularyCase(kVocabularyFaultCodes, text);
}
std::optional<ObservabilityEnvironment> observabilityEnvironment(std::string_view text) {
    return vocabularyCase(kVocabularyEnvironments, text);
}

// Spans over the compile-time arrays; their order is table order, which the static asserts make
// equal to declaration order.
std::span<const KorvelAnalyticsEventName> allKorvelAnalyticsEventNames() { return kVocabularyAllEventNames; }
std::span<const KorvelAnalyticsProperty> allKorvelAnalyticsProperties() { return kVocabularyAllProperties; }
std::span<const KorvelBreadcrumbEvent> allKorvelBreadcrumbEvents() { return kVocabularyAllBreadcrumbs; }

// Sanitizing happens once, here, keyed by the event's name, so the same input map can be stored
// differently for different names; name_ and properties_ have no setters, so the sanitized state
// holds for the object's lifetime.
KorvelAnalyticsEvent::KorvelAnalyticsEvent(KorvelAnalyticsEventName name, const KorvelAnalyticsProperties& properties)
    : name_(name),
      properties_(ObservabilitySanitizer::sanitize(properties, name)) {}

} // namespace korvel

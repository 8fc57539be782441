/*
 * Turns the application state's setting changes, profile events and profile switches into
 * analytics events. Each method builds a property map, passes it through
 * ObservabilitySanitizer::sanitize for the event it is sent as, and hands the result to the
 * observability client's capture. Durations are the observability clock's now minus an Instant the
 * caller took when the operation began, and the number of profiles goes out only as a coarse
 * bucket.
 */
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"

#include <chrono>

namespace korvel {

namespace {

using Property = KorvelAnalyticsProperty;
using Value = KorvelAnalyticsValue;

} // namespace

// startedAt must come from the same clock as observabilityClock_, since the duration is that
// clock's now() minus startedAt.
void AppState::trackSettingChange(const std::string& category, const std::string& outcome, Instant startedAt) {
    const KorvelAnalyticsProperties properties{
        {Property::settingCategory, Value::category(category)},
        {Property::durationMilliseconds, Value::milliseconds(millisecondsSince(startedAt))},
        {Property::outcome, Value::category(outcome)},
    };
    const auto event = KorvelAnalyticsEventName::deviceSettingChangeCompleted;
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

void AppState::trackProfileEvent(KorvelAnalyticsEventName event, bool hasAppBinding) {
    const KorvelAnalyticsProperties properties{
        {Property::profileCountBucket, Value::category(profileCountBucket())},
        {Property::hasAppBinding, Value::boolean(hasAppBinding)},
    };
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

void AppState::trackProfileSwitch(bool automatic, bool hasAppBinding, Instant startedAt, const std::string& outcome) {
    KorvelAnalyticsProperties properties{
        {Property::activationMode, Value::category(automatic ? "automatic" : "manual")},
        {Property::hasAppBinding, Value::boolean(hasAppBinding)},
        {Property::durationMilliseconds, Value::milliseconds(millisecondsSince(startedAt))},
        {Property::outcome, Value::category(outcome)},
    };
    // The first event depends on the mode; profileApplyCompleted is sent for both modes as the
    // second event.
    const auto first = automatic ? KorvelAnalyticsEventName::profileAutoSwitchCompleted
                                 : KorvelAnalyticsEventName::profileActivationCompleted;
    observability_->capture(first, ObservabilitySanitizer::sanitize(properties, first));
    // The bucket is added only after the first capture, so the activation or auto-switch event
    // goes out without it and only the apply event carries it.
    properties.emplace(Property::profileCountBucket, Value::category(profileCountBucket()));
    const auto second = KorvelAnalyticsEventName::profileApplyCompleted;
    observability_->capture(second, ObservabilitySanitizer::sanitize(properties, second));
}

// Examples: 0 profiles gives none, 1 gives one, 2 or 3 give two_to_three, and 5 gives four_plus.
std::string AppState::profileCountBucket() const {
    const auto count = profile_->profiles().size();
    if (count == 0) return "none";
    if (count == 1) return "one";
    if (count <= 3) return "two_to_three";
    return "four_plus";
}

// For example, 1999 microseconds gives 1. A startedAt later than now gives a negative count.
int64_t AppState::millisecondsSince(Instant startedAt) const {
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(observabilityClock_->now() - startedAt).count();
}

} // namespace korvel

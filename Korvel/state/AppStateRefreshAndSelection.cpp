/*
 * Wraps the manual device refresh and receiver target selection with observability: breadcrumbs,
 * analytics events and, for refresh, a performance span. Each coroutine holds a shared pointer to
 * AppState across its await, so reporting can finish after the caller releases it. A refresh also
 * re-reads the system pointer acceleration, whatever its result.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"

#include <utility>

namespace korvel {

namespace {

// Maps refresh kinds to the analytics outcome text, also used for the span. A kind outside the
// four listed yields "failed".
std::string manualRefreshOutcomeText(const DeviceRefreshResult& result) {
    switch (result.kind) {
    case DeviceRefreshResult::Kind::degraded: return "degraded";
    case DeviceRefreshResult::Kind::refreshed: return "succeeded";
    case DeviceRefreshResult::Kind::timedOut: return "timed_out";
    case DeviceRefreshResult::Kind::cancelled: return "cancelled";
    }
    return "failed";
}

} // namespace

asio::awaitable<DeviceRefreshResult> AppState::refreshDevice() {
    // The caller may be the last owner; the state lives until the refresh has reported.
    const auto self = shared_from_this();
    // The started breadcrumb and event come before the refresh is awaited, so a refresh that never
    // returns still leaves a trace.
    observability_->addBreadcrumb(KorvelBreadcrumbEvent::deviceRefreshStarted, "refresh");
    const auto startedEvent = KorvelAnalyticsEventName::deviceRefreshStarted;
    observability_->capture(startedEvent, ObservabilitySanitizer::sanitize({}, startedEvent));
    const auto startedAt = observabilityClock_->now();
    const auto span = observability_->startSpan(KorvelPerformanceOperation::deviceRefresh);

    auto result = co_await deviceRuntime_->refresh(true);
    // Whatever the result: a refresh brings the system's acceleration on the tuning page up to date too.
    refreshPointerAccelerationReadback();

    const auto outcome = manualRefreshOutcomeText(result);
    // "degraded" has no span outcome and closes the span as failed.
    observability_->finishSpan(span, korvelPerformanceOutcome(outcome).value_or(KorvelPerformanceOutcome::failed));
    observability_->addBreadcrumb(KorvelBreadcrumbEvent::deviceRefreshCompleted, "refresh");
    const auto completedEvent = KorvelAnalyticsEventName::deviceRefreshCompleted;
    // The duration runs on the observability clock from just before the span started, including
    // the acceleration read-back.
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::durationMilliseconds,
         KorvelAnalyticsValue::milliseconds(millisecondsSince(startedAt))},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(outcome)},
    };
    observability_->capture(completedEvent, ObservabilitySanitizer::sanitize(properties, completedEvent));
    co_return result;
}

asio::awaitable<void> AppState::selectDeviceTarget(std::string targetID) {
    // Held only to keep the state alive across the await; the coroutine works through members
    // directly.
    const auto self = shared_from_this();
    const auto startedAt = observabilityClock_->now();
    const auto outcome = co_await deviceRuntime_->selectTarget(std::move(targetID));
    // Recorded for every outcome, also a failed or cancelled switch.
    observability_->addBreadcrumb(KorvelBreadcrumbEvent::receiverTargetSwitched, "target");
    const auto event = KorvelAnalyticsEventName::receiverTargetSwitchCompleted;
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::durationMilliseconds,
         KorvelAnalyticsValue::milliseconds(millisecondsSince(startedAt))},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(std::string(rawValue(outcome)))},
    };
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

} // namespace korvel

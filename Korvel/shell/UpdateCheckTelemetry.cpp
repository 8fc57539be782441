/*
 * Builds the analytics events and the span outcome that surround the download menu action and its
 * update check, each from the observability bundle or the check's result through the analytics
 * properties builder.
 */
#include "Korvel/shell/UpdateCheckTelemetry.h"

#include "KorvelObservability/KorvelAnalyticsPropertiesBuilder.h"

namespace korvel::UpdateCheckTelemetry {

std::string runningVersion(const ObservabilityBundle& bundle) {
    const auto version = bundle.find(ObservabilityBundleKey::shortVersion);
    // A bundle without a short version still gives the check a version to compare: "0.0.0".
    return version == bundle.end() ? "0.0.0" : version->second;
}

KorvelAnalyticsEvent downloadOpenedEvent() {
    return KorvelAnalyticsPropertiesBuilder()
        .category(KorvelAnalyticsProperty::source, "menu_bar")
        .category(KorvelAnalyticsProperty::outcome, "opened")
        .event(KorvelAnalyticsEventName::updateDownloadOpened);
}

KorvelPerformanceOutcome spanOutcome(const UpdateCheckResult& result) {
    // Only a succeeded check closes the span as succeeded; the failed outcome maps to failed.
    return result.outcome == UpdateCheckResult::Outcome::succeeded ? KorvelPerformanceOutcome::succeeded
                                                                   : KorvelPerformanceOutcome::failed;
}

KorvelAnalyticsEvent checkCompletedEvent(const UpdateCheckResult& result, std::chrono::nanoseconds elapsed) {
    KorvelAnalyticsPropertiesBuilder builder;
    // duration_cast truncates toward zero.
    builder.milliseconds(KorvelAnalyticsProperty::durationMilliseconds,
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed));
    builder.category(KorvelAnalyticsProperty::outcome, std::string(rawValue(spanOutcome(result))));
    // A failed check carries no availability, so its event has no "update_available" property at
    // all, rather than a false one.
    if (result.updateAvailable) builder.boolean(KorvelAnalyticsProperty::updateAvailable, *result.updateAvailable);
    return builder.event(KorvelAnalyticsEventName::updateCheckCompleted);
}

} // namespace korvel::UpdateCheckTelemetry

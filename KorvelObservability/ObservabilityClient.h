#pragma once

#include "KorvelObservability/KorvelPerformanceSpan.h"
#include "KorvelObservability/ObservabilityConfiguration.h"
#include "KorvelObservability/ObservabilityPreferences.h"
#include "KorvelObservability/ObservabilityVocabulary.h"

#include <optional>
#include <string>

namespace korvel {

// The one interface through which the program reports analytics events, faults, breadcrumbs and
// performance spans. One shared instance; main thread only. Nothing fails its caller: what is asked
// while a channel's consent is off is dropped, never queued.
class ObservabilityClient {
public:
    virtual ~ObservabilityClient() = default;

    virtual void configure(const ObservabilityConfiguration& configuration,
                           const ObservabilityPreferences& preferences) = 0;
    virtual void updatePreferences(const ObservabilityPreferences& preferences) = 0;
    // Callers sanitize the properties for the event first (ObservabilitySanitizer::sanitize).
    virtual void capture(KorvelAnalyticsEventName event, const KorvelAnalyticsProperties& properties) = 0;
    virtual void captureFault(KorvelFaultCode code, KorvelPerformanceOperation operation) = 0;
    virtual void addBreadcrumb(KorvelBreadcrumbEvent event, const std::optional<std::string>& category) = 0;
    // Always a new span, also when nothing is recorded for it.
    virtual KorvelPerformanceSpan startSpan(KorvelPerformanceOperation operation) = 0;
    virtual void finishSpan(const KorvelPerformanceSpan& span, KorvelPerformanceOutcome outcome) = 0;
};

} // namespace korvel

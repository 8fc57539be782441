/*
 * Answers every observability call by doing nothing, so callers need no null checks. The one
 * exception is starting a span, which must still hand back a span.
 */
#pragma once

#include "KorvelObservability/ObservabilityClient.h"

namespace korvel {

// Records nothing: for an application state built without a live client.
class NoopObservabilityClient final : public ObservabilityClient {
public:
    void configure(const ObservabilityConfiguration&, const ObservabilityPreferences&) override {}
    void updatePreferences(const ObservabilityPreferences&) override {}
    void capture(KorvelAnalyticsEventName, const KorvelAnalyticsProperties&) override {}
    void captureFault(KorvelFaultCode, KorvelPerformanceOperation) override {}
    void addBreadcrumb(KorvelBreadcrumbEvent, const std::optional<std::string>&) override {}
    // Defined out of line because it generates a fresh identifier rather than returning a fixed
    // value.
    KorvelPerformanceSpan startSpan(KorvelPerformanceOperation operation) override;
    void finishSpan(const KorvelPerformanceSpan&, KorvelPerformanceOutcome) override {}
};

} // namespace korvel

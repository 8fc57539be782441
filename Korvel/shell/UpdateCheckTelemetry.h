#pragma once

#include "Korvel/shell/UpdaterService.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelObservability/ObservabilityVocabulary.h"

#include <chrono>
#include <string>

namespace korvel {

// What the application reports around the download menu action and its update check.
namespace UpdateCheckTelemetry {

// The running version compared by the check: the bundle's short version, "0.0.0" without one.
std::string runningVersion(const ObservabilityBundle& bundle);

// "update_download_opened", sent as the download page opens, before the check starts.
KorvelAnalyticsEvent downloadOpenedEvent();

// The span outcome that closes the "update.check" span.
KorvelPerformanceOutcome spanOutcome(const UpdateCheckResult& result);

// "update_check_completed": the elapsed time in whole milliseconds (truncated), the outcome, and
// "update_available" only when it is known.
KorvelAnalyticsEvent checkCompletedEvent(const UpdateCheckResult& result, std::chrono::nanoseconds elapsed);

} // namespace UpdateCheckTelemetry

} // namespace korvel

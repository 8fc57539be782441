/*
 * Turns each launch-at-login diagnostic event into log lines: a visit over the event's variant
 * picks one message per step kind, showing any status by its diagnostics name. Four kinds log at
 * info; any other kind is taken as a failure and logs two error lines.
 */
#include "Korvel/state/UnifiedLaunchAtLoginDiagnosticsRecorder.h"

#include <type_traits>

namespace korvel {

UnifiedLaunchAtLoginDiagnosticsRecorder::UnifiedLaunchAtLoginDiagnosticsRecorder()
    : logger_("com.velkarin.korvel", "LaunchAtLogin") {}

void UnifiedLaunchAtLoginDiagnosticsRecorder::record(const LaunchAtLoginDiagnosticEvent& event) {
    using Event = LaunchAtLoginDiagnosticEvent;
    std::visit(
        [this](const auto& step) {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, Event::InitialStatus>) {
                logger_.info("Initial status={}", diagnosticsName(step.status));
            } else if constexpr (std::is_same_v<Step, Event::RefreshedStatus>) {
                logger_.info("Refreshed status={}", diagnosticsName(step.status));
            } else if constexpr (std::is_same_v<Step, Event::SetRequested>) {
                logger_.info("Set requested enabled={}", step.enabled);
            } else if constexpr (std::is_same_v<Step, Event::SetCompleted>) {
                logger_.info("Set completed status={}", diagnosticsName(step.status));
            } else {
                // The fallback branch covers every alternative not matched above and reads
                // operation, status and errorDescription, so an added alternative without those
                // fields will not compile here.
                logger_.error("Set failed operation={} status={}", step.operation, diagnosticsName(step.status));
                logger_.error("Set failed detail={}", step.errorDescription);
            }
        },
        event.value);
}

} // namespace korvel

#pragma once

#include "Korvel/state/LaunchAtLoginDiagnosticsRecording.h"
#include "platform/log/Logger.h"

namespace korvel {

// Writes each step of the launch-at-login model to the log, category "LaunchAtLogin".
class UnifiedLaunchAtLoginDiagnosticsRecorder final : public LaunchAtLoginDiagnosticsRecording {
public:
    UnifiedLaunchAtLoginDiagnosticsRecorder();

    void record(const LaunchAtLoginDiagnosticEvent& event) override;

private:
    Logger logger_;
};

} // namespace korvel

#pragma once

#include "Korvel/state/LaunchAtLoginDiagnosticEvent.h"

namespace korvel {

// Where the launch-at-login model reports each step.
class LaunchAtLoginDiagnosticsRecording {
public:
    virtual ~LaunchAtLoginDiagnosticsRecording() = default;
    virtual void record(const LaunchAtLoginDiagnosticEvent& event) = 0;
};

} // namespace korvel

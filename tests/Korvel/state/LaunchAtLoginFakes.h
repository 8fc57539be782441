#pragma once

#include "Korvel/state/LaunchAtLoginDiagnosticsRecording.h"
#include "Korvel/state/LaunchAtLoginServicing.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::testing {

// A login registration in memory: answers `rawStatus`, journals its calls, and fails the next
// change with `failure` as the error's text; `rawStatusAfterChange` is what a change leaves.
class FakeLaunchAtLoginService final : public LaunchAtLoginServicing {
public:
    int64_t rawStatus = 0;
    std::optional<int64_t> rawStatusAfterChange;
    std::optional<std::string> failure;
    std::vector<std::string> calls;

    int64_t status() override {
        calls.push_back("status");
        return rawStatus;
    }
    void registerLoginItem() override { change("register"); }
    void unregisterLoginItem() override { change("unregister"); }
    void openSystemSettingsLoginItems() override { calls.push_back("openSystemSettingsLoginItems"); }

private:
    void change(const std::string& call) {
        calls.push_back(call);
        if (rawStatusAfterChange) rawStatus = *rawStatusAfterChange;
        if (failure) throw std::runtime_error(*failure);
    }
};

class RecordingLaunchAtLoginDiagnostics final : public LaunchAtLoginDiagnosticsRecording {
public:
    std::vector<LaunchAtLoginDiagnosticEvent> events;
    void record(const LaunchAtLoginDiagnosticEvent& event) override { events.push_back(event); }
};

} // namespace korvel::testing

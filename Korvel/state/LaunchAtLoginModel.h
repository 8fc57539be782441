#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/state/LaunchAtLoginStatus.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class LaunchAtLoginDiagnosticsRecording;
class LaunchAtLoginServicing;

// The launch-at-login setting as the general pane shows it: mirrors the system's registration,
// turns it on and off, and keeps the text of the last failed change. Main thread only.
class LaunchAtLoginModel {
public:
    enum class Field { status, errorMessage };

    // Reads the status once and reports it.
    LaunchAtLoginModel(std::shared_ptr<LaunchAtLoginServicing> service,
                       std::shared_ptr<LaunchAtLoginDiagnosticsRecording> diagnostics);

    LaunchAtLoginModel(const LaunchAtLoginModel&) = delete;
    LaunchAtLoginModel& operator=(const LaunchAtLoginModel&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    LaunchAtLoginStatus status() const { return status_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // The pane may clear the message.
    void setErrorMessage(std::optional<std::string> message);

    void refreshStatus();
    // Never throws: the outcome becomes the status read afterwards and, for a failure,
    // `errorMessage`; `completed` is called once it is in. The service may make the change off
    // the main thread: the outcome then comes on a later turn of the main executor.
    void setEnabled(bool enabled, std::function<void()> completed = nullptr);
    // What the latest change asked for while changes are on their way; none otherwise.
    std::optional<bool> pendingChange() const { return pendingChange_; }
    // Waits until the changes asked for so far are made, or until `deadline` (at quit: what is left
    // of its budget); true when none is left. Needs no event loop.
    bool flush(std::chrono::steady_clock::time_point deadline);
    void openSystemSettingsLoginItems();

private:
    LaunchAtLoginStatus readStatus() const;
    void setStatus(LaunchAtLoginStatus status);
    void finishChange(bool enabled, const std::optional<std::string>& failure);

    ChangeNotifier<Field> changes_;
    LaunchAtLoginStatus status_ = LaunchAtLoginStatus::disabled;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<LaunchAtLoginServicing> service_;
    std::shared_ptr<LaunchAtLoginDiagnosticsRecording> diagnostics_;
    std::optional<bool> pendingChange_;
    std::size_t changesOnTheirWay_ = 0;
    // Outcomes that come after the model is gone find it expired.
    const std::shared_ptr<LaunchAtLoginModel*> lifetime_ = std::make_shared<LaunchAtLoginModel*>(this);
};

} // namespace korvel

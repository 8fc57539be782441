#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/state/LaunchAtLoginStatus.h"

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
    // Never throws: a failure becomes the status read afterwards and `errorMessage`.
    void setEnabled(bool enabled);
    void openSystemSettingsLoginItems();

private:
    LaunchAtLoginStatus readStatus() const;
    void setStatus(LaunchAtLoginStatus status);

    ChangeNotifier<Field> changes_;
    LaunchAtLoginStatus status_ = LaunchAtLoginStatus::disabled;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<LaunchAtLoginServicing> service_;
    std::shared_ptr<LaunchAtLoginDiagnosticsRecording> diagnostics_;
};

} // namespace korvel

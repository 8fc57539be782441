/*
 * Keeps the launch-at-login status and the last error text in step with the system service, and
 * reports each step to the diagnostics recorder. The constructor reads the status once, and
 * refreshStatus reads it again. setEnabled clears the message, records the request and asks the
 * service for the change. The service's callback reaches finishChange only while the model lives,
 * through a weak pointer to lifetime_. Both fields are written through changes_.assign, each with
 * its Field tag.
 */
#include "Korvel/state/LaunchAtLoginModel.h"

#include "Korvel/state/LaunchAtLoginDiagnosticsRecording.h"
#include "Korvel/state/LaunchAtLoginServicing.h"

#include <stdexcept>
#include <utility>

namespace korvel {

LaunchAtLoginModel::LaunchAtLoginModel(std::shared_ptr<LaunchAtLoginServicing> service,
                                       std::shared_ptr<LaunchAtLoginDiagnosticsRecording> diagnostics)
    : service_(std::move(service)),
      diagnostics_(std::move(diagnostics)) {
    // Checked before readStatus, which dereferences service_.
    if (!service_ || !diagnostics_) throw std::invalid_argument("LaunchAtLoginModel needs a service and a recorder");
    status_ = readStatus();
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::InitialStatus{status_}});
}

void LaunchAtLoginModel::setErrorMessage(std::optional<std::string> message) {
    changes_.assign(errorMessage_, std::move(message), Field::errorMessage);
}

void LaunchAtLoginModel::refreshStatus() {
    const auto status = readStatus();
    if (status != status_) {
        // A message about the old state no longer applies; it goes before the new state shows.
        setErrorMessage(std::nullopt);
        setStatus(status);
    }
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::RefreshedStatus{status}});
}

void LaunchAtLoginModel::setEnabled(bool enabled, std::function<void()> completed) {
    setErrorMessage(std::nullopt);
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetRequested{enabled}});
    // pendingChange_ holds the latest request. changesOnTheirWay_ counts the outstanding requests,
    // so finishChange can tell whether a later one is still due.
    pendingChange_ = enabled;
    ++changesOnTheirWay_;
    // enabled is captured so each outcome is matched to its own request. With the default service
    // the callback runs inside change, so finishChange may run before setEnabled returns.
    service_->change(enabled, [weak = std::weak_ptr(lifetime_), enabled,
                               completed = std::move(completed)](std::optional<std::string> failure) {
        const auto alive = weak.lock();
        // The model is gone, so neither finishChange nor completed runs.
        if (!alive) return;
        (*alive)->finishChange(enabled, failure);
        if (completed) completed();
    });
}

bool LaunchAtLoginModel::flush(std::chrono::steady_clock::time_point deadline) { return service_->flush(deadline); }

void LaunchAtLoginModel::finishChange(bool enabled, const std::optional<std::string>& failure) {
    // A later change on its way is the one whose failure the switch shows.
    const bool superseded = --changesOnTheirWay_ > 0;
    if (!superseded) pendingChange_.reset();
    if (!failure) {
        // On success refreshStatus records RefreshedStatus before SetCompleted, and it clears the
        // message only if the status changed.
        refreshStatus();
        diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetCompleted{status_}});
        return;
    }
    const std::string operation = enabled ? "enable" : "disable";
    // On failure the status is read again through setStatus directly, so the message is not
    // cleared the way refreshStatus would clear it.
    setStatus(readStatus());
    // A superseded failure goes only to the diagnostics, so the switch shows the outcome of the
    // latest request.
    if (!superseded) setErrorMessage("Couldn’t " + operation + " Launch at Login: " + *failure);
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetFailed{operation, status_, *failure}});
}

void LaunchAtLoginModel::openSystemSettingsLoginItems() { service_->openSystemSettingsLoginItems(); }

LaunchAtLoginStatus LaunchAtLoginModel::readStatus() const { return launchAtLoginStatusFromRaw(service_->status()); }

void LaunchAtLoginModel::setStatus(LaunchAtLoginStatus status) { changes_.assign(status_, status, Field::status); }

} // namespace korvel

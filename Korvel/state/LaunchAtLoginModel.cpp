#include "Korvel/state/LaunchAtLoginModel.h"

#include "Korvel/state/LaunchAtLoginDiagnosticsRecording.h"
#include "Korvel/state/LaunchAtLoginServicing.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace korvel {

LaunchAtLoginModel::LaunchAtLoginModel(std::shared_ptr<LaunchAtLoginServicing> service,
                                       std::shared_ptr<LaunchAtLoginDiagnosticsRecording> diagnostics)
    : service_(std::move(service)),
      diagnostics_(std::move(diagnostics)) {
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

void LaunchAtLoginModel::setEnabled(bool enabled) {
    setErrorMessage(std::nullopt);
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetRequested{enabled}});
    std::optional<std::string> failure;
    try {
        if (enabled) {
            service_->registerLoginItem();
        } else {
            service_->unregisterLoginItem();
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) {
        refreshStatus();
        diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetCompleted{status_}});
        return;
    }
    const std::string operation = enabled ? "enable" : "disable";
    setStatus(readStatus());
    setErrorMessage("Couldn’t " + operation + " Launch at Login: " + *failure);
    diagnostics_->record({LaunchAtLoginDiagnosticEvent::SetFailed{operation, status_, *failure}});
}

void LaunchAtLoginModel::openSystemSettingsLoginItems() { service_->openSystemSettingsLoginItems(); }

LaunchAtLoginStatus LaunchAtLoginModel::readStatus() const { return launchAtLoginStatusFromRaw(service_->status()); }

void LaunchAtLoginModel::setStatus(LaunchAtLoginStatus status) { changes_.assign(status_, status, Field::status); }

} // namespace korvel

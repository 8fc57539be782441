/*
 * Connects the runtime to its diagnostics recorder and to its user-facing error texts. Each record
 * call tags its entry with a subject taken from the active target and with the current wall-clock
 * time. The subject holds the target's name, product ID, connection type and feature cache. The
 * append calls pass samples and wake recovery events on without a subject. The message helpers let
 * RuntimeErrorMessages adapt its text to the current input-monitoring permission state.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hid/HIDPermissions.h"

namespace korvel {

RuntimeDiagnostics::Subject DeviceRuntime::diagnosticSubject() const {
    // The subject is built anew on each record call, so an entry describes the target as it is at
    // the time of recording.
    return RuntimeDiagnostics::Subject{target_.deviceName, target_.productID, target_.connectionType,
                                       target_.featureIndexCache};
}

void DeviceRuntime::recordTelemetryDiagnostic(const DeviceSnapshot& snapshot,
                                              std::vector<std::string> partialFailures) {
    diagnostics_.recordTelemetryDiagnostic(diagnosticSubject(), snapshot, std::move(partialFailures), wallClock_());
}

void DeviceRuntime::recordTelemetryFailureDiagnostic(const std::string& message,
                                                     std::optional<std::string> errorClass) {
    diagnostics_.recordTelemetryFailureDiagnostic(diagnosticSubject(), message, std::move(errorClass), wallClock_());
}

void DeviceRuntime::recordFeatureDiscoveryDiagnostic(const FeatureDiscoveryDiagnostics& discovery) {
    diagnostics_.recordFeatureDiscoveryDiagnostic(diagnosticSubject(), discovery, wallClock_());
}

void DeviceRuntime::appendTelemetryDiagnosticSample(TelemetryDiagnosticSample sample) {
    diagnostics_.appendTelemetryDiagnosticSample(std::move(sample));
}

void DeviceRuntime::appendWakeRecoveryLifecycleEvent(WakeRecoveryLifecycleEvent event) {
    diagnostics_.appendWakeRecoveryLifecycleEvent(std::move(event));
}

std::string DeviceRuntime::appendingInputMonitoringHint(const std::string& text) const {
    // The permission state is queried on each call through accessChecker_, which is dereferenced
    // and so must be set.
    return RuntimeErrorMessages::appendingInputMonitoringHint(text,
                                                              HIDPermissions::inputMonitoringState(*accessChecker_));
}

std::string DeviceRuntime::receiverNoFeaturesMessage(uint16_t receiverProductID) const {
    return RuntimeErrorMessages::receiverNoFeaturesMessage(receiverProductID,
                                                           HIDPermissions::inputMonitoringState(*accessChecker_));
}

std::string DeviceRuntime::receiverNoResponseMessage(uint16_t receiverProductID) const {
    return RuntimeErrorMessages::receiverNoResponseMessage(receiverProductID,
                                                           HIDPermissions::inputMonitoringState(*accessChecker_));
}

} // namespace korvel

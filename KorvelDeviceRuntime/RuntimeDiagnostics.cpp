/*
 * Turns device readings, failed refreshes and feature discoveries into telemetry diagnostic
 * samples, and keeps them together with the newest quality word and the wake-recovery events. Each
 * record method builds the shared fields with sampleOf from the Subject, fills in its own fields,
 * and hands the sample to appendTelemetryDiagnosticSample. That method sets telemetryQuality and
 * then appends through TelemetryDiagnosticSample::append.
 */
#include "KorvelDeviceRuntime/RuntimeDiagnostics.h"

namespace korvel {

std::string RuntimeDiagnostics::qualityOf(const DeviceSnapshot& snapshot,
                                          const std::vector<std::string>& partialFailures) {
    std::vector<TelemetryReadDiagnostic> reads;
    for (const auto& diagnostic : snapshot.readDiagnostics) reads.push_back(readDiagnostic(diagnostic));
    // The snapshot's int readings are widened to int64_t for the quality check; an absent reading
    // stays absent.
    const auto widened = [](const std::optional<int>& value) -> std::optional<int64_t> {
        if (!value) return std::nullopt;
        return *value;
    };
    return TelemetryDiagnosticSample::qualityOf(widened(snapshot.batteryPercent), widened(snapshot.currentDPI),
                                                widened(snapshot.defaultDPI), widened(snapshot.pollingRateHz),
                                                partialFailures, reads);
}

std::vector<TelemetryFeatureIndex>
RuntimeDiagnostics::telemetryFeatureIndices(const std::map<uint16_t, uint8_t>& cache) {
    return TelemetryFeatureIndex::table(cache);
}

TelemetryReadDiagnostic RuntimeDiagnostics::readDiagnostic(const DeviceTelemetryReadDiagnostic& diagnostic) {
    TelemetryReadDiagnostic converted;
    converted.label = diagnostic.label;
    // The numeric feature id becomes its text form. An absent id or index leaves the converted
    // field unset.
    if (diagnostic.featureID) converted.featureID = TelemetryFeatureIndex::featureIDText(*diagnostic.featureID);
    if (diagnostic.featureIndex) converted.featureIndex = *diagnostic.featureIndex;
    converted.valueRead = diagnostic.valueRead;
    converted.durationMilliseconds = diagnostic.durationMilliseconds;
    converted.failureDescription = diagnostic.failureDescription;
    converted.errorClass = diagnostic.errorClass;
    return converted;
}

// Fills only the fields every sample shares; readings, failures and error fields are left to the
// caller.
TelemetryDiagnosticSample RuntimeDiagnostics::sampleOf(const Subject& subject, std::string quality, WallClockTime now) {
    TelemetryDiagnosticSample sample;
    sample.capturedAt = now;
    sample.quality = std::move(quality);
    sample.deviceName = subject.deviceName;
    sample.productID = subject.productID;
    sample.transport = subject.connectionType;
    sample.featureIndices = telemetryFeatureIndices(subject.featureIndexCache);
    return sample;
}

void RuntimeDiagnostics::recordTelemetryDiagnostic(const Subject& subject, const DeviceSnapshot& snapshot,
                                                   std::vector<std::string> partialFailures, WallClockTime now) {
    // Quality is judged from the snapshot and the failures before partialFailures is moved into
    // the sample below.
    auto sample = sampleOf(subject, qualityOf(snapshot, partialFailures), now);
    sample.batteryPercent = snapshot.batteryPercent;
    sample.currentDPI = snapshot.currentDPI;
    sample.defaultDPI = snapshot.defaultDPI;
    sample.pollingRateHz = snapshot.pollingRateHz;
    sample.partialFailures = std::move(partialFailures);
    for (const auto& diagnostic : snapshot.readDiagnostics)
        sample.readDiagnostics.push_back(readDiagnostic(diagnostic));
    appendTelemetryDiagnosticSample(std::move(sample));
}

void RuntimeDiagnostics::recordTelemetryFailureDiagnostic(const Subject& subject, const std::string& message,
                                                          std::optional<std::string> errorClass, WallClockTime now) {
    // A failed refresh is always "unavailable". Its message is both the only partial failure and
    // the error message.
    auto sample = sampleOf(subject, TelemetryDiagnosticSample::unavailable, now);
    sample.partialFailures = {message};
    sample.errorClass = std::move(errorClass);
    sample.errorMessage = message;
    appendTelemetryDiagnosticSample(std::move(sample));
}

void RuntimeDiagnostics::recordFeatureDiscoveryDiagnostic(const Subject& subject,
                                                          const FeatureDiscoveryDiagnostics& discovery,
                                                          WallClockTime now) {
    // The summary leads partialFailures and doubles as errorMessage. The notable probe lines
    // follow it, requested with notableProbeLineLimit.
    const std::string summary = discovery.summary();
    auto sample = sampleOf(subject, TelemetryDiagnosticSample::unavailable, now);
    sample.partialFailures.push_back(summary);
    for (auto& line : discovery.notableProbeSummaries(notableProbeLineLimit)) {
        sample.partialFailures.push_back(std::move(line));
    }
    sample.errorClass = "featureDiscovery";
    sample.errorMessage = summary;
    appendTelemetryDiagnosticSample(std::move(sample));
}

void RuntimeDiagnostics::appendTelemetryDiagnosticSample(TelemetryDiagnosticSample sample) {
    // Set before the append, so telemetryQuality matches the sample just added.
    telemetryQuality = sample.quality;
    TelemetryDiagnosticSample::append(telemetryDiagnosticSamples, std::move(sample));
}

// Appends through WakeRecoveryLifecycleEvent::append and leaves telemetryQuality unchanged.
void RuntimeDiagnostics::appendWakeRecoveryLifecycleEvent(WakeRecoveryLifecycleEvent event) {
    WakeRecoveryLifecycleEvent::append(wakeRecoveryLifecycleEvents, std::move(event));
}

} // namespace korvel

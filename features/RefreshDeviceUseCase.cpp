/*
 * Runs one telemetry pass in a fixed order: battery, then DPI (sensor feature, with the pointer
 * feature as a fallback), then polling rate (extended feature, then standard feature, then the
 * receiver's pairing interval). Each read goes through timedRead, which sends the request through
 * sendFeatureRequest, turns the reply into a value with a judge, and builds a timed diagnostic. A
 * time-out or a HID++ 1.0 error is captured in the read as an exception_ptr, while any other error
 * leaves the pass at once. execute folds every read into Tallies and the snapshot, and at the end
 * rethrows the first captured error or throws TelemetryRefreshError when reads were attempted but
 * none gave a value.
 */
#include "features/RefreshDeviceUseCase.h"

#include "concurrency/Cancellation.h"
#include "features/TelemetryRefreshError.h"
#include "hid/HIDError.h"
#include "hidpp/Battery.h"
#include "hidpp/DPI.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/MousePointer.h"
#include "hidpp/PollingRate.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace korvel {

namespace {

constexpr uint16_t refreshBatteryFeatureID = 0x1004;
constexpr uint16_t sensorDPIFeatureID = 0x2201;
constexpr uint16_t mousePointerFeatureID = 0x2200;
constexpr uint16_t reportRateFeatureID = 0x8060;
constexpr uint16_t extendedReportRateFeatureID = 0x8061;
// Only the mouse pointer request built in execute uses this software ID; the other requests come
// from their feature helpers.
constexpr uint8_t refreshSoftwareID = 1;
constexpr uint8_t sensorIndex = 0;

// Returns none when the device lacks the feature, so each read sits behind an if-init and is
// skipped entirely for a missing feature.
std::optional<uint8_t> indexOf(const RefreshDeviceUseCase::FeatureIndexCache& cache, uint16_t featureID) {
    const auto found = cache.find(featureID);
    if (found == cache.end()) return std::nullopt;
    return found->second;
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An end earlier than start gives 0 rather than a negative duration in the diagnostic.
double millisecondsBetween(Instant start, Instant end) {
    const double milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    return milliseconds >= 0 ? milliseconds : 0; // also a NaN
}

} // namespace

asio::awaitable<std::optional<FAPResponse>>
RefreshDeviceUseCase::sendFeatureRequest(HIDReport request, HIDDeviceHandle& handle, uint8_t deviceIndex) {
    const auto reply = co_await handle.sendReport(std::move(request));
    co_return FAPResponse::parseCheckingHIDPP10Error(reply, deviceIndex);
}

// Example: the cache holds 0x8061 and the mask is 0x00FF, so 0x8061 gets 0x00FF and 0x8060 gets
// 0xFFFF. A mask of 0 gives 0xFFFF to both features.
uint16_t RefreshDeviceUseCase::pollingMaskFor(uint16_t featureID, const FeatureIndexCache& featureIndexCache,
                                              uint16_t supportedPollingMask) {
    // The capability load reads the 0x8061 list when the device has that feature, else the 0x8060 one.
    const uint16_t maskFeatureID =
        featureIndexCache.contains(extendedReportRateFeatureID) ? extendedReportRateFeatureID : reportRateFeatureID;
    if (supportedPollingMask == 0 || featureID != maskFeatureID) return 0xFFFF;
    return supportedPollingMask;
}

template <typename Value>
asio::awaitable<RefreshDeviceUseCase::TelemetryRead<Value>>
RefreshDeviceUseCase::timedRead(HIDDeviceHandle& handle, uint8_t deviceIndex, ReadTarget target, HIDReport request,
                                Judge<Value> judge, Clock& clock) {
    // Checked before the clock starts, so a cancelled caller sends nothing and leaves no
    // diagnostic.
    co_await checkCancellation();
    const auto start = clock.now();
    TelemetryRead<Value> read;
    std::optional<std::string> errorClass;
    try {
        const auto response = co_await sendFeatureRequest(std::move(request), handle, deviceIndex);
        // A missing reply (unparsed, or from another index) or an error reply leaves the value
        // empty, the same as a judge that rejects the payload.
        if (response && !response->isError) read.value = judge(*response);
        // Set for every empty value. The catch branches below overwrite it with a more specific
        // text.
        if (!read.value) read.failureDescription = target.label + " returned no usable telemetry";
    } catch (const HIDError& error) {
        // Any other HIDError ends the whole pass, and no diagnostic is built for this read.
        if (error.code() != HIDError::Code::timeout) throw;
        read.failureDescription = target.label + " timed out";
        errorClass = "HIDError.timeout";
        // Kept so that execute can rethrow it when the pass produced nothing.
        read.error = std::current_exception();
    } catch (const HIDPP10ErrorResponse& error) {
        const auto code = fmt::format("0x{:02X}", error.errorCode);
        read.failureDescription = target.label + " failed: receiver reported HID++ 1.0 error " + code;
        errorClass = "HIDPP10ErrorResponse." + code;
        read.error = std::current_exception();
    }
    // Built for every read that returns, successful or tolerated, and the duration covers the time
    // up to the failure.
    read.diagnostic = DeviceTelemetryReadDiagnostic{
        target.label,
        target.featureID,
        target.featureIndex,
        read.value.has_value(),
        millisecondsBetween(start, clock.now()),
        read.failureDescription,
        errorClass,
    };
    co_return read;
}

// Tries the extended feature first. A value or a tolerated error from it ends the search.
// Otherwise the standard feature is tried, and finally the rate is derived from the pairing
// interval.
asio::awaitable<RefreshDeviceUseCase::PollingRateReading>
RefreshDeviceUseCase::readPollingRate(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                      const FeatureIndexCache& featureIndexCache, uint16_t supportedPollingMask,
                                      std::optional<int> pairingPollingIntervalMilliseconds, Clock& clock) const {
    PollingRateReading reading;
    if (const auto index = indexOf(featureIndexCache, extendedReportRateFeatureID)) {
        const uint16_t mask = pollingMaskFor(extendedReportRateFeatureID, featureIndexCache, supportedPollingMask);
        Judge<int> judge = [mask](const FAPResponse& response) {
            return PollingRate::parseExtendedReportRateHz(response, mask);
        };
        ReadTarget target{"extended polling rate", extendedReportRateFeatureID, *index};
        auto request = PollingRate::makeGetExtendedReportRateRequest(deviceIndex, *index);
        auto read = co_await timedRead<int>(handle, deviceIndex, std::move(target), std::move(request),
                                            std::move(judge), clock);
        const bool settled = read.value || read.error; // a tolerated error also ends the polling reads
        if (settled) {
            reading.value = read.value;
            reading.attempts.push_back(PollingAttempt{std::move(read), true});
            co_return reading;
        }
        // The extended read is recorded without its own failure text. execute then appends this
        // text once, after the failures of all attempts.
        reading.fallbackFailure = read.failureDescription;
        reading.attempts.push_back(PollingAttempt{std::move(read), false});
    }
    if (const auto index = indexOf(featureIndexCache, reportRateFeatureID)) {
        const uint16_t mask = pollingMaskFor(reportRateFeatureID, featureIndexCache, supportedPollingMask);
        Judge<int> judge = [mask](const FAPResponse& response) {
            return PollingRate::parseReportRateHz(response, mask);
        };
        ReadTarget target{"standard polling rate", reportRateFeatureID, *index};
        auto request = PollingRate::makeGetReportRateRequest(deviceIndex, *index);
        auto read = co_await timedRead<int>(handle, deviceIndex, std::move(target), std::move(request),
                                            std::move(judge), clock);
        // Always recorded with its failure, whether or not it gave a value.
        reading.value = read.value;
        reading.attempts.push_back(PollingAttempt{std::move(read), true});
        if (reading.value) co_return reading;
    }

    // A tolerated error from any attempt suppresses the pairing-interval fallback, so that execute
    // can still surface that error.
    const bool anyError = std::any_of(reading.attempts.begin(), reading.attempts.end(),
                                      [](const PollingAttempt& attempt) { return attempt.read.error != nullptr; });
    const auto interval = pairingPollingIntervalMilliseconds.value_or(0);
    // Only 1, 2, 4 or 8 ms are used. For example, 4 ms gives 1000 / 4 = 250 Hz and 8 ms gives 125
    // Hz. An absent interval becomes 0 and yields no value.
    if (anyError || (interval != 1 && interval != 2 && interval != 4 && interval != 8)) co_return reading;
    // The receiver's pairing record already holds the interval: no exchange needed.
    TelemetryRead<int> synthetic;
    synthetic.value = 1000 / interval;
    // No feature ID or index, marked successful, with a 0 ms duration. In the tallies it counts as
    // an attempted and successful read.
    synthetic.diagnostic = DeviceTelemetryReadDiagnostic{
        "receiver pairing polling interval", std::nullopt, std::nullopt, true, 0, std::nullopt, std::nullopt,
    };
    reading.value = synthetic.value;
    reading.attempts.push_back(PollingAttempt{std::move(synthetic), false});
    co_return reading;
}

asio::awaitable<DeviceSnapshot> RefreshDeviceUseCase::execute(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                              FeatureIndexCache featureIndexCache,
                                                              std::vector<int> dpiList, uint16_t supportedPollingMask,
                                                              std::optional<int> pairingPollingIntervalMilliseconds,
                                                              Clock& clock) const {
    Tallies tallies;
    DeviceSnapshot snapshot;

    // Read first. Its value fills both battery fields of the snapshot together.
    if (const auto index = indexOf(featureIndexCache, refreshBatteryFeatureID)) {
        Judge<Battery::Status> judge = &Battery::parseStatus;
        ReadTarget target{"battery", refreshBatteryFeatureID, *index};
        auto request = Battery::makeGetStatusRequest(deviceIndex, *index);
        const auto read = co_await timedRead<Battery::Status>(handle, deviceIndex, std::move(target),
                                                              std::move(request), std::move(judge), clock);
        tallies.record(read, true);
        if (read.value) {
            snapshot.batteryPercent = read.value->percentage;
            snapshot.batteryStatus = read.value->status;
        }
    }

    // The standing (current, default) pair; a sensor value outside the discovered list stays
    // provisional until the pointer feature has had its say.
    std::optional<HIDPPParsing::SensorDPI> dpi;
    // True only when a sensor value was read and either no DPI list is known or the list contains
    // the current value.
    bool sensorDPIAccepted = false;
    if (const auto index = indexOf(featureIndexCache, sensorDPIFeatureID)) {
        Judge<HIDPPParsing::SensorDPI> judge = [](const FAPResponse& response) {
            return DPI::parseSensorDPI(response);
        };
        ReadTarget target{"DPI", sensorDPIFeatureID, *index};
        auto request = DPI::makeGetSensorDPIRequest(deviceIndex, *index, sensorIndex);
        const auto read = co_await timedRead<HIDPPParsing::SensorDPI>(handle, deviceIndex, std::move(target),
                                                                      std::move(request), std::move(judge), clock);
        tallies.record(read, true);
        if (read.value) {
            const auto [current, defaultDPI] = *read.value;
            dpi = read.value;
            sensorDPIAccepted = dpiList.empty() || contains(dpiList, current);
            // Example: the list is {800, 1600} and the current value is 1000. The read is not
            // accepted, this failure is added, and the pointer read follows.
            if (!dpiList.empty() && !contains(dpiList, current))
                tallies.partialFailures.push_back(fmt::format("DPI {} not present in discovered DPI list", current));
            // The default is only flagged when it differs from current, so one value is never
            // reported twice.
            if (!dpiList.empty() && defaultDPI != current && !contains(dpiList, defaultDPI))
                tallies.partialFailures.push_back(
                    fmt::format("default DPI {} not present in discovered DPI list", defaultDPI));
        }
    }

    // Also taken when the sensor feature is missing or its read failed, so a device without 0x2201
    // still gets a DPI from 0x2200.
    if (!sensorDPIAccepted) {
        if (const auto index = indexOf(featureIndexCache, mousePointerFeatureID)) {
            Judge<int> judge = [](const FAPResponse& response) { return MousePointer::parseMousePointerDPI(response); };
            ReadTarget target{"mouse pointer DPI", mousePointerFeatureID, *index};
            // Function 0 with no parameters.
            auto request = FAPRequest::build(deviceIndex, *index, 0, refreshSoftwareID);
            const auto read = co_await timedRead<int>(handle, deviceIndex, std::move(target), std::move(request),
                                                      std::move(judge), clock);
            tallies.record(read, true);
            if (read.value && (dpiList.empty() || contains(dpiList, *read.value))) {
                const int pointerDPI = *read.value;
                // The pointer value becomes current. The default comes from the sensor read when
                // there was one, otherwise from the pointer value. Example: a sensor pair of
                // (1000, 1600) and a pointer value of 800 in the list give (800, 1600).
                dpi = HIDPPParsing::SensorDPI{pointerDPI, dpi ? dpi->defaultDPI : pointerDPI};
            } else if (read.value) {
                tallies.partialFailures.push_back(
                    fmt::format("mouse pointer DPI {} not present in discovered DPI list", *read.value));
            }
        }
    }
    // This may still be the sensor pair that the list did not accept; the partial failures say so.
    if (dpi) {
        snapshot.currentDPI = dpi->current;
        snapshot.defaultDPI = dpi->defaultDPI;
    }

    auto polling = co_await readPollingRate(handle, deviceIndex, featureIndexCache, supportedPollingMask,
                                            pairingPollingIntervalMilliseconds, clock);
    // The extended read that fell through is recorded with includeFailure false; its text arrives
    // by the next line instead.
    for (const auto& attempt : polling.attempts) tallies.record(attempt.read, attempt.includeFailure);
    if (polling.fallbackFailure) tallies.partialFailures.push_back(*polling.fallbackFailure);
    snapshot.pollingRateHz = polling.value;

    // With no supported feature and no usable pairing interval nothing is attempted, and an empty
    // snapshot is returned without throwing.
    if (tallies.attemptedReads > 0 && tallies.successfulReads == 0) {
        // A tolerated transport error says more than the list of empty reads.
        if (tallies.firstError) std::rethrow_exception(tallies.firstError);
        throw TelemetryRefreshError(std::move(tallies.partialFailures));
    }
    snapshot.partialFailures = std::move(tallies.partialFailures);
    snapshot.readDiagnostics = std::move(tallies.readDiagnostics);
    co_return snapshot;
}

} // namespace korvel

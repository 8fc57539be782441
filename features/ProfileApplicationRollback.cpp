/*
 * Undoes a failed profile application by writing the recorded baselines back to the device and
 * reading each one back to confirm it. run drives the steps in a fixed order: button reporting,
 * polling rate, DPI, then onboard mode. It catches each step's failure so the later steps still
 * run, and collects the failures as labelled texts. Each step sends a write, requires the reply to
 * be accepted, then sends the matching get and compares the parsed value with the baseline; any
 * mismatch is unexpectedResponse. All steps share deviceHandle, deviceIndex and featureIndexCache,
 * and the handle must be set before run is awaited.
 */
#include "features/ProfileApplicationRollback.h"

#include "KorvelServices/DeviceError.h"
#include "features/RemapButtonUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/DPI.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"

#include <array>
#include <cstdio>

namespace korvel {

namespace {

// Function ids of the get requests whose replies are read back; readBackReply rejects a reply from
// any other function.
constexpr uint8_t getControlReportingFunction = 2;
constexpr uint8_t getSensorDPIFunction = 2;
constexpr uint8_t getReportRateFunction = 1;
constexpr uint8_t getExtendedReportRateFunction = 2;
// Software id stamped into the button read-back request built in this file.
constexpr uint8_t rollbackSoftwareID = 1;

constexpr uint16_t reprogrammableControls = HIDPPConstants::reprogrammableControlsFeatureID;
constexpr uint16_t adjustableDPI = HIDPPConstants::adjustableDPIFeatureID;
constexpr uint16_t reportRate = HIDPPConstants::reportRateFeatureID;
constexpr uint16_t extendedReportRate = HIDPPConstants::extendedReportRateFeatureID;

// Passes "unknown error" to exceptionText as the fallback text.
std::string rollbackFailureText(const std::exception_ptr& error) { return exceptionText(error, "unknown error"); }

// Puts "; " between texts and gives an empty string for no texts; for example, {"a", "b"} becomes
// "a; b".
std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const auto& text : texts) {
        if (!result.empty()) result += "; ";
        result += text;
    }
    return result;
}

// "0xc3": lower case, no leading zeros.
std::string controlLabel(uint16_t controlId) {
    // Eight chars hold "0x", up to four hex digits of a uint16_t and the terminator, so the label
    // is never cut; for example, 0x50 gives "0x50".
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%x", static_cast<unsigned>(controlId));
    return text.data();
}

} // namespace

// Accepts a reply only if it parses for deviceIndex, is not an error, and echoes both the feature
// index and the function id that were read. Any other reply gives nullopt, which callers turn into
// unexpectedResponse.
std::optional<FAPResponse> ProfileApplicationRollback::readBackReply(const HIDReport& reply, uint8_t deviceIndex,
                                                                     uint8_t featureIndex, uint8_t function) {
    auto response = FAPResponse::parse(reply, deviceIndex);
    if (!response || response->isError || response->functionID != function || response->featureIndex != featureIndex) {
        return std::nullopt;
    }
    return response;
}

asio::awaitable<void> ProfileApplicationRollback::run(std::exception_ptr cause, bool restoreButtons) const {
    // Failure texts are gathered in step order. Whether any exist decides between rethrowing cause
    // and throwing rollbackFailed.
    std::vector<std::string> failures;
    if (restoreButtons) {
        std::exception_ptr buttonFailure;
        try {
            // Runs only when restoreButtons is set; a thrown failure is recorded as "buttons: "
            // followed by its text.
            co_await restoreButtonReporting();
        } catch (...) {
            buttonFailure = std::current_exception();
        }
        if (buttonFailure) failures.push_back("buttons: " + rollbackFailureText(buttonFailure));
    }
    // Polling and DPI run only when the application attempted them, and they return their failure
    // text instead of throwing.
    if (attemptedPolling) {
        const auto pollingFailure = co_await restorePollingRate();
        if (pollingFailure) failures.push_back(*pollingFailure);
    }
    if (attemptedDPI) {
        const auto dpiFailure = co_await restoreDPI();
        if (dpiFailure) failures.push_back(*dpiFailure);
    }
    // Onboard mode is tried on every run, after the other steps, whether or not they failed.
    std::exception_ptr onboardFailure;
    try {
        co_await restoreOnboardMode();
    } catch (...) {
        onboardFailure = std::current_exception();
    }
    if (onboardFailure) failures.push_back("onboard mode: " + rollbackFailureText(onboardFailure));

    // When every step succeeded, the caller sees the application's own error again. Otherwise, for
    // example, failures {"polling: x", "DPI: y"} become rollbackFailed(causeText, "polling: x;
    // DPI: y").
    if (failures.empty()) std::rethrow_exception(cause);
    throw DeviceError::rollbackFailed(rollbackFailureText(cause), joined(failures));
    co_return;
}

asio::awaitable<void> ProfileApplicationRollback::restoreButtonReporting() const {
    const auto found = featureIndexCache.find(reprogrammableControls);
    // With no recorded mappings, or no cached reprogrammable-controls index, there is nothing to
    // put back and this returns without error.
    if (buttonMappings.empty() || found == featureIndexCache.end()) co_return;
    const uint8_t featureIndex = found->second;
    auto& handle = *deviceHandle;

    std::vector<std::string> entryFailures;
    // Each control gets its own try, so one failing control does not stop the rest; each failure
    // is labelled with its control id.
    for (const auto& entry : buttonMappings) {
        std::exception_ptr failure;
        try {
            auto write = RemapButtonUseCase::makeReportingWrite(deviceIndex, featureIndex, entry.controlId,
                                                                entry.targetCID, entry.diverted);
            const auto writeReply = co_await handle.sendReport(std::move(write));
            // An unaccepted write is hidCommandFailed and skips the read-back for that control.
            if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();

            // The control id goes high byte first; for example, 0x00c3 becomes {0x00, 0xc3}.
            const std::array<uint8_t, 2> controlParams = {static_cast<uint8_t>(entry.controlId >> 8),
                                                          static_cast<uint8_t>(entry.controlId & 0xFF)};
            auto read = FAPRequest::build(deviceIndex, featureIndex, getControlReportingFunction, rollbackSoftwareID,
                                          controlParams);
            const auto readReply = co_await handle.sendReport(std::move(read));
            const auto response = readBackReply(readReply, deviceIndex, featureIndex, getControlReportingFunction);
            std::optional<HIDPPParsing::ControlReporting> reporting;
            if (response) reporting = HIDPPParsing::parseControlReporting(response->params);
            // The reporting read back must match both the diverted flag and the remap target that
            // were written. A missing or unparsable reply counts as a mismatch.
            if (!reporting || reporting->diverted != entry.diverted || reporting->remappedTo != entry.targetCID) {
                throw DeviceError::unexpectedResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) entryFailures.push_back(controlLabel(entry.controlId) + ": " + rollbackFailureText(failure));
    }
    // The per-control failures become one rollbackFailed, which run then labels "buttons: ".
    if (!entryFailures.empty()) throw DeviceError::rollbackFailed("button rollback", joined(entryFailures));
    co_return;
}

asio::awaitable<std::optional<std::string>> ProfileApplicationRollback::restorePollingRate() const {
    // A missing baseline is reported as a failure rather than skipped, because run calls this only
    // when polling was attempted.
    if (!pollingRateHz) co_return std::optional<std::string>("polling: rollback baseline unavailable");
    std::exception_ptr failure;
    try {
        // The write mode must have been recorded, since the undo writes with the same kind and
        // version the application used.
        if (!pollingWriteMode) throw DeviceError::unexpectedResponse();
        if (pollingWriteMode->kind == PollingWriteMode::Kind::extended) {
            co_await restoreExtendedPollingRate(*pollingRateHz);
        } else {
            co_await restoreStandardPollingRate(pollingWriteMode->version, *pollingRateHz);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    co_return std::optional<std::string>("polling: " + rollbackFailureText(failure));
}

asio::awaitable<void> ProfileApplicationRollback::restoreExtendedPollingRate(int hz) const {
    const auto found = featureIndexCache.find(extendedReportRate);
    // A missing extended report-rate index, or a request the builder cannot produce for hz and
    // supportedPollingMask, is unexpectedResponse.
    if (found == featureIndexCache.end()) throw DeviceError::unexpectedResponse();
    const uint8_t featureIndex = found->second;
    auto request = PollingRate::makeSetExtendedReportRateRequest(deviceIndex, featureIndex, hz, supportedPollingMask);
    if (!request) throw DeviceError::unexpectedResponse();

    auto& handle = *deviceHandle;
    const auto writeReply = co_await handle.sendReport(std::move(*request));
    if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();
    auto read = PollingRate::makeGetExtendedReportRateRequest(deviceIndex, featureIndex);
    const auto readReply = co_await handle.sendReport(std::move(read));
    const auto response = readBackReply(readReply, deviceIndex, featureIndex, getExtendedReportRateFunction);
    // The read-back is parsed with the same mask and must equal hz exactly.
    if (!response || PollingRate::parseExtendedReportRateHz(*response, supportedPollingMask) != hz) {
        throw DeviceError::unexpectedResponse();
    }
    co_return;
}

asio::awaitable<void> ProfileApplicationRollback::restoreStandardPollingRate(uint8_t version, int hz) const {
    const auto found = featureIndexCache.find(reportRate);
    if (found == featureIndexCache.end()) throw DeviceError::unexpectedResponse();
    const uint8_t featureIndex = found->second;
    auto& handle = *deviceHandle;

    // The encoding that was used first, then the other one.
    const std::array<uint8_t, 2> versions = {version, static_cast<uint8_t>(version == 0 ? 1 : 0)};
    std::vector<std::string> attempts;
    // Each version gets a full write and read-back; for example, version 0 tries {0, 1} and
    // version 2 tries {2, 0}. Only whether attempt is non-zero reaches the request builder, so
    // versions 1 and 2 build the same request.
    for (const auto attempt : versions) {
        std::exception_ptr failure;
        try {
            auto request = PollingRate::makeSetReportRateRequest(deviceIndex, featureIndex, hz, supportedPollingMask,
                                                                 attempt != 0);
            if (!request) throw DeviceError::unexpectedResponse();
            const auto writeReply = co_await handle.sendReport(std::move(*request));
            if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();
            auto read = PollingRate::makeGetReportRateRequest(deviceIndex, featureIndex);
            const auto readReply = co_await handle.sendReport(std::move(read));
            const auto response = readBackReply(readReply, deviceIndex, featureIndex, getReportRateFunction);
            if (!response || PollingRate::parseReportRateHz(*response, supportedPollingMask) != hz) {
                throw DeviceError::unexpectedResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The first attempt that reads back hz ends the undo; the second attempt is sent only
        // after the first one failed.
        if (!failure) co_return;
        // Each failed attempt is labelled by its version, giving for example "v0: ...; v1: ..." in
        // the thrown rollbackFailed.
        attempts.push_back("v" + std::to_string(attempt) + ": " + rollbackFailureText(failure));
    }
    throw DeviceError::rollbackFailed("polling rollback", joined(attempts));
    co_return;
}

asio::awaitable<std::optional<std::string>> ProfileApplicationRollback::restoreDPI() const {
    // A missing baseline is a failure, but a missing adjustable-DPI index is treated as nothing to
    // restore and gives no failure text.
    if (!dpi) co_return std::optional<std::string>("DPI: rollback baseline unavailable");
    const auto found = featureIndexCache.find(adjustableDPI);
    if (found == featureIndexCache.end()) co_return std::nullopt;
    const uint8_t featureIndex = found->second;
    // Without a recorded sensor index, both the write and the read use sensor 0.
    const uint8_t sensorIndex = dpiSensorIndex.value_or(0);
    auto& handle = *deviceHandle;

    std::exception_ptr failure;
    try {
        auto request = DPI::makeSetSensorDPIRequest(deviceIndex, featureIndex, sensorIndex, *dpi);
        if (!request) throw DeviceError::unexpectedResponse();
        const auto writeReply = co_await handle.sendReport(std::move(*request));
        if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();
        auto read = DPI::makeGetSensorDPIRequest(deviceIndex, featureIndex, sensorIndex);
        const auto readReply = co_await handle.sendReport(std::move(read));
        const auto response = readBackReply(readReply, deviceIndex, featureIndex, getSensorDPIFunction);
        std::optional<HIDPPParsing::SensorDPI> current;
        if (response) current = DPI::parseSensorDPI(*response);
        // Only the current value from the read-back is compared with the baseline.
        if (!current || current->current != *dpi) throw DeviceError::unexpectedResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    co_return std::optional<std::string>("DPI: " + rollbackFailureText(failure));
}

asio::awaitable<void> ProfileApplicationRollback::restoreOnboardMode() const {
    // Unlike the polling and DPI steps, this one throws its failures; run catches them and labels
    // them "onboard mode: ".
    if (!onboardFeatureIndex) co_return;
    const uint8_t featureIndex = *onboardFeatureIndex;
    auto& handle = *deviceHandle;

    auto setOnboard = OnboardProfiles::makeSetModeRequest(deviceIndex, featureIndex, OnboardProfileMode::onboard);
    const auto writeReply = co_await handle.sendReport(std::move(setOnboard));
    if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();
    auto read = OnboardProfiles::makeGetModeRequest(deviceIndex, featureIndex);
    const auto readReply = co_await handle.sendReport(std::move(read));
    // The read-back must come from getOnboardModeFunction and must report onboard mode.
    const auto response = readBackReply(readReply, deviceIndex, featureIndex, getOnboardModeFunction);
    if (!response || OnboardProfiles::parseMode(*response) != OnboardProfileMode::onboard) {
        throw DeviceError::unexpectedResponse();
    }
    co_return;
}

} // namespace korvel

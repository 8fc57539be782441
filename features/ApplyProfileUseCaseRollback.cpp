// The undo of a failed profile application: buttons, polling rate, DPI, onboard mode, each
// written back without any check and read back.
#include "features/ApplyProfileUseCase.h"

#include "KorvelServices/DeviceError.h"
#include "features/RemapButtonUseCase.h"
#include "hidpp/DPI.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"

#include <array>
#include <cstdio>

namespace korvel {

namespace {

// Function numbers of the read-back requests; readBackReply matches each reply against them.
constexpr uint8_t getControlReportingFunction = 2;
constexpr uint8_t getSensorDPIFunction = 2;
constexpr uint8_t getReportRateFunction = 1;
constexpr uint8_t getExtendedReportRateFunction = 2;
constexpr uint8_t softwareID = 1;

// Joins the texts with "; " and returns an empty string for an empty list.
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
    // Eight chars hold the longest label, "0xffff", plus its terminator.
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%x", static_cast<unsigned>(controlId));
    return text.data();
}

} // namespace

// Exceptions not derived from std::exception are described as "unknown error".
std::string ApplyProfileUseCase::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// An error reply, or a reply for another function or feature, yields nullopt, which every caller
// treats as a failed read-back.
std::optional<FAPResponse> ApplyProfileUseCase::readBackReply(const HIDReport& reply, uint8_t deviceIndex,
                                                              uint8_t featureIndex, uint8_t function) {
    auto response = FAPResponse::parse(reply, deviceIndex);
    if (!response || response->isError || response->functionID != function || response->featureIndex != featureIndex) {
        return std::nullopt;
    }
    return response;
}

// Restores buttons, polling rate, DPI and onboard mode in that order, without any pre-send check,
// and keeps going past each failure so one broken step never stops the rest. It always throws: the
// original cause when every step succeeded, otherwise rollbackFailed with the cause text and all
// step failures joined.
asio::awaitable<void> ApplyProfileUseCase::rollbackSettings(std::exception_ptr cause, ProfileRollbackContext& context,
                                                            bool restoreButtons) const {
    std::vector<std::string> failures;
    if (restoreButtons) {
        std::exception_ptr buttonFailure;
        try {
            co_await restoreButtonReporting(context.buttonMappings, *context.deviceHandle, context.deviceIndex,
                                            context.featureIndexCache);
        } catch (...) {
            buttonFailure = std::current_exception();
        }
        // Button failures get their prefix here; restorePollingRate and restoreDPI return texts
        // that already carry theirs.
        if (buttonFailure) failures.push_back("buttons: " + describe(buttonFailure));
    }
    if (context.attemptedPolling) {
        const auto pollingFailure = co_await restorePollingRate(context);
        if (pollingFailure) failures.push_back(*pollingFailure);
    }
    if (context.attemptedDPI) {
        const auto dpiFailure = co_await restoreDPI(context);
        if (dpiFailure) failures.push_back(*dpiFailure);
    }
    // Onboard mode comes last, after the other settings have been written back. restoreOnboardMode
    // does nothing unless ensureHostMode made the switch.
    std::exception_ptr onboardFailure;
    try {
        co_await restoreOnboardMode(context);
    } catch (...) {
        onboardFailure = std::current_exception();
    }
    if (onboardFailure) failures.push_back("onboard mode: " + describe(onboardFailure));

    if (failures.empty()) std::rethrow_exception(cause);
    throw DeviceError::rollbackFailed(describe(cause), joined(failures));
    co_return;
}

asio::awaitable<void> ApplyProfileUseCase::restoreButtonReporting(std::vector<ButtonReportingRollback> mappings,
                                                                  HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                                  const FeatureIndexCache& featureIndexCache) const {
    const auto found = featureIndexCache.find(reprogrammableControls);
    // With no entries or no button feature, there is nothing to restore.
    if (mappings.empty() || found == featureIndexCache.end()) co_return;
    const uint8_t featureIndex = found->second;

    std::vector<std::string> entryFailures;
    for (const auto& entry : mappings) {
        std::exception_ptr failure;
        try {
            // Each entry is written and read back on its own. A failure is recorded under the
            // control's label, and the loop moves on to the next control.
            auto write = RemapButtonUseCase::makeReportingWrite(deviceIndex, featureIndex, entry.controlId,
                                                                entry.targetCID, entry.diverted);
            const auto writeReply = co_await handle.sendReport(std::move(write));
            if (!RemapButtonUseCase::isAccepted(writeReply, deviceIndex)) throw DeviceError::hidCommandFailed();

            // The control id goes high byte first, so 0x00c3 becomes {0x00, 0xc3}.
            const std::array<uint8_t, 2> controlParams = {static_cast<uint8_t>(entry.controlId >> 8),
                                                          static_cast<uint8_t>(entry.controlId & 0xFF)};
            auto read =
                FAPRequest::build(deviceIndex, featureIndex, getControlReportingFunction, softwareID, controlParams);
            const auto readReply = co_await handle.sendReport(std::move(read));
            const auto response = readBackReply(readReply, deviceIndex, featureIndex, getControlReportingFunction);
            std::optional<HIDPPParsing::ControlReporting> reporting;
            if (response) reporting = HIDPPParsing::parseControlReporting(response->params);
            // The read-back must show both the diverted flag and the target control of the restore
            // entry.
            if (!reporting || reporting->diverted != entry.diverted || reporting->remappedTo != entry.targetCID) {
                throw DeviceError::unexpectedResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) entryFailures.push_back(controlLabel(entry.controlId) + ": " + describe(failure));
    }
    // In rollbackSettings this text also gains the "buttons: " prefix.
    if (!entryFailures.empty()) throw DeviceError::rollbackFailed("button rollback", joined(entryFailures));
    co_return;
}

asio::awaitable<std::optional<std::string>>
ApplyProfileUseCase::restorePollingRate(const ProfileRollbackContext& context) const {
    // Polling was attempted but no baseline was read, so the rate cannot be put back; this counts
    // as a rollback failure.
    if (!context.pollingRateHz) co_return std::optional<std::string>("polling: rollback baseline unavailable");
    std::exception_ptr failure;
    try {
        // writePollingRate sets the mode before any send, so a missing mode is treated as an
        // unexpected state.
        if (!context.pollingWriteMode) throw DeviceError::unexpectedResponse();
        if (context.pollingWriteMode->kind == PollingWriteMode::Kind::extended) {
            co_await restoreExtendedPollingRate(*context.pollingRateHz, context);
        } else {
            co_await restoreStandardPollingRate(context.pollingWriteMode->version, *context.pollingRateHz, context);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    co_return std::optional<std::string>("polling: " + describe(failure));
}

asio::awaitable<void> ApplyProfileUseCase::restoreExtendedPollingRate(int hz,
                                                                      const ProfileRollbackContext& context) const {
    const auto found = context.featureIndexCache.find(extendedReportRate);
    if (found == context.featureIndexCache.end()) throw DeviceError::unexpectedResponse();
    const uint8_t featureIndex = found->second;
    auto request = PollingRate::makeSetExtendedReportRateRequest(context.deviceIndex, featureIndex, hz,
                                                                 context.supportedPollingMask);
    if (!request) throw DeviceError::unexpectedResponse();

    auto& handle = *context.deviceHandle;
    const auto writeReply = co_await handle.sendReport(std::move(*request));
    if (!RemapButtonUseCase::isAccepted(writeReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
    auto read = PollingRate::makeGetExtendedReportRateRequest(context.deviceIndex, featureIndex);
    const auto readReply = co_await handle.sendReport(std::move(read));
    const auto response = readBackReply(readReply, context.deviceIndex, featureIndex, getExtendedReportRateFunction);
    // The read-back is parsed with the same supported-rate mask and must give exactly the baseline
    // rate.
    if (!response || PollingRate::parseExtendedReportRateHz(*response, context.supportedPollingMask) != hz) {
        throw DeviceError::unexpectedResponse();
    }
    co_return;
}

asio::awaitable<void> ApplyProfileUseCase::restoreStandardPollingRate(uint8_t version, int hz,
                                                                      const ProfileRollbackContext& context) const {
    const auto found = context.featureIndexCache.find(reportRate);
    if (found == context.featureIndexCache.end()) throw DeviceError::unexpectedResponse();
    const uint8_t featureIndex = found->second;
    auto& handle = *context.deviceHandle;

    // The encoding that was used first, then the other one.
    const std::array<uint8_t, 2> versions = {version, static_cast<uint8_t>(version == 0 ? 1 : 0)};
    std::vector<std::string> attempts;
    for (const auto attempt : versions) {
        std::exception_ptr failure;
        try {
            auto request = PollingRate::makeSetReportRateRequest(context.deviceIndex, featureIndex, hz,
                                                                 context.supportedPollingMask, attempt != 0);
            if (!request) throw DeviceError::unexpectedResponse();
            const auto writeReply = co_await handle.sendReport(std::move(*request));
            if (!RemapButtonUseCase::isAccepted(writeReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
            auto read = PollingRate::makeGetReportRateRequest(context.deviceIndex, featureIndex);
            const auto readReply = co_await handle.sendReport(std::move(read));
            const auto response = readBackReply(readReply, context.deviceIndex, featureIndex, getReportRateFunction);
            if (!response || PollingRate::parseReportRateHz(*response, context.supportedPollingMask) != hz) {
                throw DeviceError::unexpectedResponse();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The first verified attempt ends the restore, and the other encoding is not tried.
        if (!failure) co_return;
        attempts.push_back("v" + std::to_string(attempt) + ": " + describe(failure));
    }
    throw DeviceError::rollbackFailed("polling rollback", joined(attempts));
    co_return;
}

asio::awaitable<std::optional<std::string>>
ApplyProfileUseCase::restoreDPI(const ProfileRollbackContext& context) const {
    // Same baseline rule as the polling restore.
    if (!context.dpi) co_return std::optional<std::string>("DPI: rollback baseline unavailable");
    const auto found = context.featureIndexCache.find(adjustableDPI);
    // Without the DPI feature, writeDPI never ran, so there is nothing to restore.
    if (found == context.featureIndexCache.end()) co_return std::nullopt;
    const uint8_t featureIndex = found->second;
    // writeDPI records the sensor index before its send; 0 is only a fallback.
    const uint8_t sensorIndex = context.dpiSensorIndex.value_or(0);
    auto& handle = *context.deviceHandle;

    std::exception_ptr failure;
    try {
        auto request = DPI::makeSetSensorDPIRequest(context.deviceIndex, featureIndex, sensorIndex, *context.dpi);
        if (!request) throw DeviceError::unexpectedResponse();
        const auto writeReply = co_await handle.sendReport(std::move(*request));
        if (!RemapButtonUseCase::isAccepted(writeReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
        auto read = DPI::makeGetSensorDPIRequest(context.deviceIndex, featureIndex, sensorIndex);
        const auto readReply = co_await handle.sendReport(std::move(read));
        const auto response = readBackReply(readReply, context.deviceIndex, featureIndex, getSensorDPIFunction);
        std::optional<HIDPPParsing::SensorDPI> current;
        if (response) current = DPI::parseSensorDPI(*response);
        // Only the current DPI in the read-back is compared with the baseline.
        if (!current || current->current != *context.dpi) throw DeviceError::unexpectedResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::nullopt;
    co_return std::optional<std::string>("DPI: " + describe(failure));
}

asio::awaitable<void> ApplyProfileUseCase::restoreOnboardMode(const ProfileRollbackContext& context) const {
    // Empty unless ensureHostMode moved the device to host mode, so a device that was already in
    // host mode stays there.
    if (!context.onboardFeatureIndex) co_return;
    const uint8_t featureIndex = *context.onboardFeatureIndex;
    auto& handle = *context.deviceHandle;

    auto setOnboard =
        OnboardProfiles::makeSetModeRequest(context.deviceIndex, featureIndex, OnboardProfileMode::onboard);
    const auto writeReply = co_await handle.sendReport(std::move(setOnboard));
    // Failures throw here, and rollbackSettings reports them under "onboard mode: ".
    if (!RemapButtonUseCase::isAccepted(writeReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
    auto read = OnboardProfiles::makeGetModeRequest(context.deviceIndex, featureIndex);
    const auto readReply = co_await handle.sendReport(std::move(read));
    const auto response = readBackReply(readReply, context.deviceIndex, featureIndex, getModeFunction);
    if (!response || OnboardProfiles::parseMode(*response) != OnboardProfileMode::onboard) {
        throw DeviceError::unexpectedResponse();
    }
    co_return;
}

} // namespace korvel

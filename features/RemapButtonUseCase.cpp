/*
 * Changes how a device reports one control (a target CID and a divert flag) through function 3 of
 * the given feature index. guardedWrite runs the PreSendCheck before building the request, after
 * building it, inside sendReport, and after an accepted reply. A failure that leaves the device
 * untouched is thrown as HIDAuthorizedReportNotSent or as the check's own error. Any later failure
 * writes the previous reporting back when one was given, and throws rollbackFailed if that restore
 * also fails. restoreReporting sends one write with no check.
 */
#include "features/RemapButtonUseCase.h"

#include "KorvelServices/DeviceError.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/HIDPPParsing.h"

namespace korvel {

namespace {

constexpr uint8_t setCidReportingFunction = 3;
constexpr uint8_t remapSoftwareID = 1;

// Turns a captured failure into text for rollbackFailed: what() for a std::exception, otherwise a
// fixed phrase.
std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

HIDReport RemapButtonUseCase::makeReportingWrite(uint8_t deviceIndex, uint8_t featureIndex, uint16_t controlId,
                                                 std::optional<uint16_t> targetCID, bool diverted) {
    const auto params = HIDPPParsing::makeSetControlReportingParams(controlId, targetCID, diverted);
    return FAPRequest::build(deviceIndex, featureIndex, setCidReportingFunction, remapSoftwareID, params);
}

// The reply must parse, come from the same device index, and not be an error response.
bool RemapButtonUseCase::isAccepted(const HIDReport& reply, uint8_t deviceIndex) {
    const auto response = FAPResponse::parse(reply);
    return response && response->deviceIndex == deviceIndex && !response->isError;
}

// A failing first check here is wrapped as not sent.
asio::awaitable<void> RemapButtonUseCase::execute(uint16_t controlId, std::optional<uint16_t> targetCID, bool diverted,
                                                  HIDDeviceHandle& handle, uint8_t deviceIndex, uint8_t featureIndex,
                                                  PreSendCheck check,
                                                  std::optional<ButtonReportingRollback> previous) const {
    co_await guardedWrite(controlId, targetCID, diverted, handle, deviceIndex, featureIndex, check,
                          CheckFailure::notSent, std::move(previous));
}

// A reset writes no target CID and no diversion. A failing first check is rethrown unwrapped.
asio::awaitable<void> RemapButtonUseCase::resetToDefault(uint16_t controlId, ButtonReportingRollback previous,
                                                         HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                         uint8_t featureIndex, PreSendCheck check) const {
    co_await guardedWrite(controlId, std::nullopt, false, handle, deviceIndex, featureIndex, check,
                          CheckFailure::unchanged, std::move(previous));
}

asio::awaitable<void> RemapButtonUseCase::resetToDefault(uint16_t controlId, HIDDeviceHandle& handle,
                                                         uint8_t deviceIndex, uint8_t featureIndex,
                                                         PreSendCheck check) const {
    co_await guardedWrite(controlId, std::nullopt, false, handle, deviceIndex, featureIndex, check,
                          CheckFailure::unchanged, std::nullopt);
}

asio::awaitable<void> RemapButtonUseCase::restoreReporting(ButtonReportingRollback reporting, HIDDeviceHandle& handle,
                                                           uint8_t deviceIndex, uint8_t featureIndex) const {
    auto request =
        makeReportingWrite(deviceIndex, featureIndex, reporting.controlId, reporting.targetCID, reporting.diverted);
    // Sent without a check, so it is not stopped by a stale operation.
    const auto reply = co_await handle.sendReport(std::move(request), std::nullopt);
    if (!isAccepted(reply, deviceIndex)) throw DeviceError::hidCommandFailed();
    co_return;
}

asio::awaitable<void> RemapButtonUseCase::guardedWrite(uint16_t controlId, std::optional<uint16_t> targetCID,
                                                       bool diverted, HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                       uint8_t featureIndex, const PreSendCheck& check,
                                                       CheckFailure firstCheck,
                                                       std::optional<ButtonReportingRollback> previous) const {
    try {
        check();
    } catch (...) {
        // For resets the check's own error propagates as is.
        if (firstCheck == CheckFailure::unchanged) throw;
        throw HIDAuthorizedReportNotSent(std::current_exception());
    }
    auto request = makeReportingWrite(deviceIndex, featureIndex, controlId, targetCID, diverted);
    try {
        // Checked again because building the request could span a change of state; a failure here
        // is always reported as not sent.
        check();
    } catch (...) {
        throw HIDAuthorizedReportNotSent(std::current_exception());
    }

    std::exception_ptr failure;
    try {
        const auto reply = co_await handle.sendReport(std::move(request), std::nullopt, check);
        if (!isAccepted(reply, deviceIndex)) throw DeviceError::hidCommandFailed();
        check(); // the device took the new reporting; a stale operation still counts as failed
    } catch (const HIDAuthorizedReportNotSent&) {
        throw; // nothing reached the device, nothing to put back
    } catch (...) {
        // Any other failure, including a rejected reply or the check after an accepted reply, may
        // have reached the device and leads to the rollback below.
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Without earlier reporting there is nothing to restore, so the original failure propagates.
    if (!previous) std::rethrow_exception(failure);

    std::optional<std::string> rollbackError;
    try {
        auto restore =
            makeReportingWrite(deviceIndex, featureIndex, previous->controlId, previous->targetCID, previous->diverted);
        const auto restoreReply = co_await handle.sendReport(std::move(restore), std::nullopt);
        // A rejected restore is kept as text, just like a thrown one.
        if (!isAccepted(restoreReply, deviceIndex)) rollbackError = DeviceError::hidCommandFailed().what();
    } catch (...) {
        rollbackError = descriptionOf(std::current_exception());
    }
    // Both messages go into one error, the original failure first.
    if (rollbackError) throw DeviceError::rollbackFailed(descriptionOf(failure), *rollbackError);
    // The restore succeeded, but the caller still sees the original failure.
    std::rethrow_exception(failure);
    co_return;
}

} // namespace korvel

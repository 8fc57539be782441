/*
 * Applies a DeviceProfile to a device as a chain of coroutines. execute validates the profile and
 * reduces it to what differs, switches onboard mode off through ensureHostMode, then writes the
 * first DPI setting, the polling rate and the button reporting, and finally runs the caller's
 * final step. Each write step records in a shared ProfileApplicationRollback what it may have
 * sent, and every failure after the host switch goes through rollback.run with that record before
 * it is rethrown. A check failure just before a send is wrapped in HIDAuthorizedReportNotSent so
 * that callers can tell the write never left, and withoutNotSent strips that wrapper before the
 * error reaches the caller.
 */
#include "features/ApplyProfileUseCase.h"

#include "KorvelServices/DeviceError.h"
#include "features/ButtonMappingApplyFailure.h"
#include "features/RemapButtonUseCase.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/DPI.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"

#include <limits>

namespace korvel {

namespace {

// The code of a setting that the request cannot carry.
constexpr uint8_t unencodableSetting = 2;

// Nothing was sent: what matters to the caller is why.
std::exception_ptr withoutNotSent(const std::exception_ptr& error) {
    // Rethrowing is the only way to test the stored exception's type. A HIDAuthorizedReportNotSent
    // that has no underlying error is returned as it is, and any other error passes through
    // unchanged.
    try {
        std::rethrow_exception(error);
    } catch (const HIDAuthorizedReportNotSent& notSent) {
        return notSent.underlying() ? notSent.underlying() : error;
    } catch (...) {
        return error;
    }
}

// A failed check before a send means that this send did not happen.
void checkBeforeSend(const ApplyProfileUseCase::PreSendCheck& check) {
    // Any exception from the check, whatever its type, becomes the underlying error of a
    // HIDAuthorizedReportNotSent, which execute and writeButtonMappings read as proof that the
    // write was not sent.
    try {
        check();
    } catch (...) {
        throw HIDAuthorizedReportNotSent(std::current_exception());
    }
}

std::string applyFailureText(const std::exception_ptr& error) { return exceptionText(error, "unknown error"); }

// Wrapped as not sent because writePollingRate has already marked the polling rate as attempted;
// execute then clears that mark, so the undo leaves the rate alone.
[[noreturn]] void throwUnencodable() {
    throw HIDAuthorizedReportNotSent(std::make_exception_ptr(DeviceError::settingRejected(unencodableSetting)));
}

// Narrows a stored value to int, or returns nullopt when it does not fit. For example, 3000000000
// exceeds 2147483647, so the setting becomes unencodable instead of wrapping.
std::optional<int> asInt(int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

asio::awaitable<void> ApplyProfileUseCase::execute(DeviceProfile profile, HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                   FeatureIndexCache featureIndexCache, uint16_t supportedPollingMask,
                                                   uint8_t pollingEncodingVersion, std::optional<int> currentDPI,
                                                   std::optional<int> currentPollingRateHz,
                                                   std::vector<ButtonReportingRollback> currentMappings,
                                                   PreSendCheck check, FinalStep finalStep) const {
    // A stale operation fails here before anything is sent, so nothing needs undoing.
    check();
    // The restore list is checked against the full profile mappings, before changedSettings
    // reduces them. Without the button feature no button is written, so no check is needed.
    if (featureIndexCache.contains(reprogrammableControls)) {
        validateRollbackPlan(profile.buttonMappings(), currentMappings);
    }
    const auto plan = changedSettings(profile, currentDPI, currentPollingRateHz, currentMappings);

    std::optional<uint8_t> onboardFeatureIndex;
    // The host switch happens only when at least one write will really be sent. Otherwise
    // onboardFeatureIndex stays empty and the undo never touches the mode.
    if (hasApplicableWrites(plan.profile, featureIndexCache)) {
        // ensureHostMode undoes its own failures, so an error here leaves execute before any
        // rollback record exists.
        const auto switched = co_await ensureHostMode(handle, deviceIndex, featureIndexCache, check);
        onboardFeatureIndex = switched;
    }

    // The record the undo works from: the baselines read before the call, plus flags that each
    // write step sets once it may have sent something.
    ProfileApplicationRollback rollback;
    rollback.deviceHandle = &handle;
    rollback.deviceIndex = deviceIndex;
    rollback.featureIndexCache = featureIndexCache;
    rollback.supportedPollingMask = supportedPollingMask;
    rollback.onboardFeatureIndex = onboardFeatureIndex;
    rollback.dpi = currentDPI;
    rollback.pollingRateHz = currentPollingRateHz;
    rollback.buttonMappings = plan.rollbackButtonMappings;

    // Only the first DPI entry is written, matching the comparison made in changedSettings.
    if (featureIndexCache.contains(adjustableDPI) && !plan.profile.dpiSettings().empty()) {
        const auto setting = plan.profile.dpiSettings().front();
        std::exception_ptr failure;
        try {
            co_await writeDPI(setting, rollback, check);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A not-sent failure means this DPI request never left, so the undo must not restore a
            // DPI that was never changed. Passing false keeps the buttons out of the undo, since
            // none were written yet.
            if (exceptionIs<HIDAuthorizedReportNotSent>(failure)) rollback.attemptedDPI = false;
            failure = withoutNotSent(failure);
            co_await rollback.run(failure, false);
            std::rethrow_exception(failure); // the undo always throws; never fall through to success
        }
    }

    const bool hasPollingFeature =
        featureIndexCache.contains(extendedReportRate) || featureIndexCache.contains(reportRate);
    if (plan.profile.writesPollingRate() && hasPollingFeature) {
        std::exception_ptr failure;
        try {
            co_await writePollingRate(plan.profile.pollingRateHz(), pollingEncodingVersion, rollback, check);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Same pattern as the DPI step. It also covers throwUnencodable, which fires after
            // writePollingRate has set attemptedPolling.
            if (exceptionIs<HIDAuthorizedReportNotSent>(failure)) rollback.attemptedPolling = false;
            failure = withoutNotSent(failure);
            co_await rollback.run(failure, false);
            std::rethrow_exception(failure);
        }
    }

    // The button step runs the last undo and the final step, and decides whether the buttons are
    // restored.
    co_await applyButtonMappings(plan, check, finalStep, rollback);
    co_return;
}

// Returns the onboard-profiles feature index only when this call moved the device into host mode,
// which tells the undo to put onboard mode back. Returns nullopt when the feature is absent or the
// device is already in host mode.
asio::awaitable<std::optional<uint8_t>> ApplyProfileUseCase::ensureHostMode(HIDDeviceHandle& handle,
                                                                            uint8_t deviceIndex,
                                                                            const FeatureIndexCache& featureIndexCache,
                                                                            const PreSendCheck& check) const {
    const auto found = featureIndexCache.find(onboardProfiles);
    if (found == featureIndexCache.end()) co_return std::nullopt;
    const uint8_t featureIndex = found->second;

    auto readMode = OnboardProfiles::makeGetModeRequest(deviceIndex, featureIndex);
    // The mode read goes without the check, and an unreadable reply throws before anything is
    // written.
    const auto modeReply = co_await handle.sendReport(std::move(readMode));
    const auto modeResponse = FAPResponse::parse(modeReply, deviceIndex);
    std::optional<OnboardProfileMode> mode;
    if (modeResponse) mode = OnboardProfiles::parseMode(*modeResponse);
    if (!mode) throw DeviceError::unexpectedResponse();
    if (*mode == OnboardProfileMode::host) co_return std::nullopt;

    std::exception_ptr failure;
    try {
        auto setHost = OnboardProfiles::makeSetModeRequest(deviceIndex, featureIndex, OnboardProfileMode::host);
        // The switch itself goes with the check, so a stale operation can still stop it.
        const auto reply = co_await handle.sendReport(std::move(setHost), std::nullopt, check);
        if (!RemapButtonUseCase::isAccepted(reply, deviceIndex)) throw DeviceError::hidCommandFailed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return featureIndex;
    // Not sent: the mode is unchanged, so only the underlying reason is reported.
    if (exceptionIs<HIDAuthorizedReportNotSent>(failure)) std::rethrow_exception(withoutNotSent(failure));

    // The device may have left onboard mode: put it back and make sure it is there.
    std::optional<std::string> undoFailure;
    // Any failure of the undo write or of its read-back turns the result into rollbackFailed,
    // carrying both the switch error and the undo error. A verified undo lets the switch error
    // through unchanged.
    try {
        auto setOnboard = OnboardProfiles::makeSetModeRequest(deviceIndex, featureIndex, OnboardProfileMode::onboard);
        const auto undoReply = co_await handle.sendReport(std::move(setOnboard));
        if (!RemapButtonUseCase::isAccepted(undoReply, deviceIndex)) {
            undoFailure = DeviceError::hidCommandFailed().what();
        } else {
            auto readBack = OnboardProfiles::makeGetModeRequest(deviceIndex, featureIndex);
            const auto readReply = co_await handle.sendReport(std::move(readBack));
            // The read-back must be a non-error reply to the get-mode function of the same
            // feature, and it must say onboard.
            const auto response = ProfileApplicationRollback::readBackReply(
                readReply, deviceIndex, featureIndex, ProfileApplicationRollback::getOnboardModeFunction);
            if (!response || OnboardProfiles::parseMode(*response) != OnboardProfileMode::onboard) {
                undoFailure = DeviceError::unexpectedResponse().what();
            }
        }
    } catch (...) {
        undoFailure = applyFailureText(std::current_exception());
    }
    if (undoFailure) throw DeviceError::rollbackFailed(applyFailureText(failure), *undoFailure);
    std::rethrow_exception(failure);
}

asio::awaitable<void> ApplyProfileUseCase::writeDPI(const SensorDPI& setting, ProfileApplicationRollback& rollback,
                                                    const PreSendCheck& check) const {
    // A sensor index outside 0..255 does not fit the one-byte field and is reported as an
    // unexpected response.
    if (setting.sensorIndex < 0 || setting.sensorIndex > 255) throw DeviceError::unexpectedResponse();
    const auto sensorIndex = static_cast<uint8_t>(setting.sensorIndex);
    const auto featureIndex = rollback.featureIndexCache.at(adjustableDPI);
    std::optional<HIDReport> request;
    if (const auto dpi = asInt(setting.dpi)) {
        request = DPI::makeSetSensorDPIRequest(rollback.deviceIndex, featureIndex, sensorIndex, *dpi);
    }
    // Not attempted yet: the undo leaves the DPI alone.
    if (!request) throw DeviceError::settingRejected(unencodableSetting);
    // A raw, unwrapped check: attemptedDPI is still false here, so a failure leaves the DPI out of
    // the undo either way.
    check();

    // Marked before the send, because a send that fails midway may still have changed the sensor.
    // The recorded index lets the undo restore the same sensor.
    rollback.attemptedDPI = true;
    rollback.dpiSensorIndex = sensorIndex;
    const auto reply = co_await rollback.deviceHandle->sendReport(std::move(*request), std::nullopt, check);
    if (!RemapButtonUseCase::isAccepted(reply, rollback.deviceIndex)) throw DeviceError::hidCommandFailed();
    co_return;
}

asio::awaitable<void> ApplyProfileUseCase::writePollingRate(int64_t hz, uint8_t pollingEncodingVersion,
                                                            ProfileApplicationRollback& rollback,
                                                            const PreSendCheck& check) const {
    // The extended feature wins when both polling features are present.
    const bool extended = rollback.featureIndexCache.contains(extendedReportRate);
    check();

    // The mode is recorded before any send so the undo can encode the baseline the same way. The
    // standard path then replaces the version with the one the device accepted.
    rollback.attemptedPolling = true;
    rollback.pollingWriteMode =
        extended ? PollingWriteMode::extended() : PollingWriteMode::standard(pollingEncodingVersion);
    PollingWriteTarget target;
    target.handle = rollback.deviceHandle;
    target.deviceIndex = rollback.deviceIndex;
    target.featureIndex = rollback.featureIndexCache.at(extended ? extendedReportRate : reportRate);
    target.supportedMask = rollback.supportedPollingMask;
    target.check = check;
    if (extended) {
        co_await writeExtendedPollingRate(hz, target);
    } else {
        const auto version = co_await writeStandardPollingRate(hz, pollingEncodingVersion, target);
        rollback.pollingWriteMode = PollingWriteMode::standard(version);
    }
    co_return;
}

asio::awaitable<uint8_t> ApplyProfileUseCase::writeStandardPollingRate(int64_t hz, uint8_t version,
                                                                       const PollingWriteTarget& target) const {
    const auto rate = asInt(hz);
    std::optional<HIDReport> request;
    if (rate) {
        request = PollingRate::makeSetReportRateRequest(target.deviceIndex, target.featureIndex, *rate,
                                                        target.supportedMask, version != 0);
    }
    if (!request) throwUnencodable();
    checkBeforeSend(target.check);

    auto firstRequest = *request;
    const auto firstReply = co_await target.handle->sendReport(std::move(firstRequest), std::nullopt, target.check);
    const auto first = FAPResponse::parse(firstReply, target.deviceIndex);
    if (!first) throw DeviceError::unexpectedResponse();
    // Accepted at once, so the given encoding stays the one the undo uses.
    if (!first->isError) co_return version;
    // An error reply without a code is reported as code 1.
    const uint8_t firstCode = first->errorCode.value_or(1);
    // Only version 0 gets a second try with the other encoding.
    if (version != 0) throw DeviceError::settingRejected(firstCode);

    // Devices of the first feature version take the rate's place in the table instead of the interval.
    const auto legacy = PollingRate::makeSetReportRateRequest(target.deviceIndex, target.featureIndex, *rate,
                                                              target.supportedMask, true);
    // A legacy request identical to the first one would only be refused again, so the first code
    // is reported instead.
    if (!legacy || *legacy == *request) throw DeviceError::settingRejected(firstCode);
    // The interval write was refused, so a stale operation has changed nothing yet.
    checkBeforeSend(target.check);
    auto legacyRequest = *legacy;
    const auto secondReply = co_await target.handle->sendReport(std::move(legacyRequest), std::nullopt, target.check);
    const auto second = FAPResponse::parse(secondReply, target.deviceIndex);
    if (!second) throw DeviceError::unexpectedResponse();
    // Returns 1 so the undo starts with the encoding the device accepted.
    if (!second->isError) co_return static_cast<uint8_t>(1);
    // Example: with version 0, the first reply carries code 5 and the second is an error with no
    // code, so the result is settingRejected(5).
    throw DeviceError::settingRejected(second->errorCode.value_or(firstCode));
}

asio::awaitable<void> ApplyProfileUseCase::writeExtendedPollingRate(int64_t hz,
                                                                    const PollingWriteTarget& target) const {
    const auto rate = asInt(hz);
    std::optional<HIDReport> request;
    if (rate) {
        request = PollingRate::makeSetExtendedReportRateRequest(target.deviceIndex, target.featureIndex, *rate,
                                                                target.supportedMask);
    }
    if (!request) throwUnencodable();
    checkBeforeSend(target.check);
    const auto reply = co_await target.handle->sendReport(std::move(*request), std::nullopt, target.check);
    // Same shape as the standard write but with a single encoding, so a refusal throws
    // hidCommandFailed rather than settingRejected.
    if (!RemapButtonUseCase::isAccepted(reply, target.deviceIndex)) throw DeviceError::hidCommandFailed();
    co_return;
}

asio::awaitable<void> ApplyProfileUseCase::applyButtonMappings(const ProfileApplicationWritePlan& plan,
                                                               const PreSendCheck& check, const FinalStep& finalStep,
                                                               ProfileApplicationRollback& rollback) const {
    const auto& mappings = plan.profile.buttonMappings();
    std::exception_ptr failure;
    // Buttons are restored by default whenever the plan has mappings. A ButtonMappingApplyFailure
    // narrows that to whether any write may have reached the device.
    bool restoreButtons = !mappings.empty();
    if (!mappings.empty() && rollback.featureIndexCache.contains(reprogrammableControls)) {
        try {
            co_await writeButtonMappings(mappings, check, rollback);
        } catch (const ButtonMappingApplyFailure& buttonFailure) {
            failure = withoutNotSent(buttonFailure.underlying());
            restoreButtons = buttonFailure.mayHaveMutatedHardware();
        } catch (...) {
            // Any other error keeps restoreButtons as set above.
            failure = std::current_exception();
        }
    }
    if (!failure) {
        try {
            // A check that fails after the writes is reported as its own error. The undo still
            // runs, because writes did go out.
            check();
        } catch (...) {
            failure = withoutNotSent(std::current_exception());
        }
    }
    // An empty FinalStep is skipped. A failing one undoes all writes, buttons included.
    if (!failure && finalStep) {
        try {
            auto step = finalStep();
            co_await std::move(step);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) co_return;
    co_await rollback.run(failure, restoreButtons);
    std::rethrow_exception(failure);
    co_return;
}

asio::awaitable<void> ApplyProfileUseCase::writeButtonMappings(const std::vector<SavedButtonMapping>& mappings,
                                                               const PreSendCheck& check,
                                                               const ProfileApplicationRollback& rollback) const {
    const auto featureIndex = rollback.featureIndexCache.at(reprogrammableControls);
    // Becomes true once any mapping has been accepted. After that, every failure counts as
    // possibly having changed the hardware.
    bool written = false;
    for (const auto& mapping : mappings) {
        std::exception_ptr failure;
        try {
            // Both pre-send checks throw not-sent, so a stale operation caught before the first
            // send reports that nothing changed.
            checkBeforeSend(check);
            auto request = RemapButtonUseCase::makeReportingWrite(rollback.deviceIndex, featureIndex, mapping.controlId,
                                                                  mapping.remappedTo, mapping.diverted);
            checkBeforeSend(check);
            const auto reply = co_await rollback.deviceHandle->sendReport(std::move(request), std::nullopt, check);
            if (!RemapButtonUseCase::isAccepted(reply, rollback.deviceIndex)) throw DeviceError::hidCommandFailed();
            check(); // the device took the write; a stale operation still fails the step
        } catch (...) {
            failure = std::current_exception();
        }
        // Example with three mappings: a stale check before the first send gives false and no
        // button undo, while a refused second write gives true.
        if (failure)
            throw ButtonMappingApplyFailure(failure, written || !exceptionIs<HIDAuthorizedReportNotSent>(failure));
        written = true;
    }
    co_return;
}

} // namespace korvel

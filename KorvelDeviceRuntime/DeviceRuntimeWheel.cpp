/*
 * Reads and writes the wheel's SmartShift mode and reads the hi-res wheel state through feature
 * reports, keeping the runtime's cached wheel fields in step with the device. setWheelMode moves
 * onto the runtime's strand and runs performSetWheelMode under the device mutation gate.
 * performSetWheelMode reads a baseline, sends the set request, then reads the state back and
 * compares it with what was asked. If anything fails after the report went out, rollbackWheelMode
 * writes the baseline back and verifies it. The load functions log failures instead of throwing,
 * and change the cached fields only after a good reply.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/WheelMode.h"

#include <algorithm>
#include <exception>

namespace korvel {

namespace wheel_operations {

constexpr uint16_t smartShiftFeatureID = 0x2110;
constexpr uint16_t hiResWheelFeatureID = 0x2121;

// Stored as wheelModeList_ after each successful SmartShift load, set or rollback-free write.
const std::vector<WheelModeSetting> allWheelModes = {WheelModeSetting::freeSpin, WheelModeSetting::smartShift,
                                                     WheelModeSetting::ratcheted};

// The threshold a device reports after a write of (mode, threshold).
std::optional<int> expectedThreshold(SmartShiftMode mode, std::optional<int64_t> threshold) {
    // Worked values: smartShift with 80 gives 49, with 0 gives 1, and with no threshold gives 20;
    // ratcheted always gives 50 whatever was asked; freeSpin gives no threshold.
    switch (mode) {
    case SmartShiftMode::freeSpin: return std::nullopt;
    case SmartShiftMode::smartShift: return threshold ? static_cast<int>(std::clamp<int64_t>(*threshold, 1, 49)) : 20;
    case SmartShiftMode::ratcheted: return 50;
    }
    // Reached only for a mode value outside the three enumerators.
    return std::nullopt;
}

// freeSpin matches only when the device reports no threshold; other modes need a reported
// threshold equal to expectedThreshold, so a smartShift write of 80 is confirmed by a read of 49.
bool matches(const SmartShiftState& state, SmartShiftMode mode, std::optional<int64_t> threshold) {
    if (state.mode != mode) return false;
    if (mode == SmartShiftMode::freeSpin) return !state.threshold;
    return state.threshold && state.threshold == expectedThreshold(mode, threshold);
}

HIDReport setRequest(const HIDFeatureOperationContext& context, SmartShiftMode mode, std::optional<int64_t> threshold) {
    // Clamped here already, so a wide threshold cannot wrap on its way to the builder.
    const auto narrowed = mode == SmartShiftMode::smartShift ? expectedThreshold(mode, threshold) : std::nullopt;
    return WheelMode::makeSetSmartShiftRequest(context.device.deviceIndex, context.featureIndex, mode, narrowed);
}

// SmartShift function 0: read the state.
HIDReport readRequest(const HIDFeatureOperationContext& context) {
    return FAPRequest::build(context.device.deviceIndex, context.featureIndex, 0, 1);
}

// Steps of a checked read: each bad reply gets its own error.
SmartShiftState checkedState(const HIDReport& reply, uint8_t deviceIndex) {
    const auto response = FAPResponse::parse(reply);
    // The order of checks sets the error: a reply for another device index is unexpected before
    // its error flag is looked at, and a missing error code is reported as 0.
    if (!response || response->deviceIndex != deviceIndex)
        throw DeviceError::unexpectedResponse();
    if (response->isError) throw DeviceError::settingRejected(response->errorCode.value_or(0));
    const auto state = WheelMode::parseSmartShiftState(*response);
    if (!state) throw DeviceError::unexpectedResponse();
    return *state;
}

} // namespace wheel_operations

// One logger for every wheel operation, built on first use; a function-local static is initialised
// once, even with concurrent callers.
const Logger& DeviceRuntime::wheelLogger() {
    static const Logger logger{"com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Wheel"};
    return logger;
}

asio::awaitable<void> DeviceRuntime::setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) {
    // The operation holds a shared_ptr to the runtime, so the runtime outlives the work queued on
    // the strand.
    auto operation = setWheelModeOnRuntime(shared_from_this(), mode, threshold);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setWheelModeOnRuntime(std::shared_ptr<DeviceRuntime> self, WheelModeSetting mode,
                                                           std::optional<int64_t> threshold) {
    // Built as a lambda so withDeviceMutationGate decides when performSetWheelMode starts; self,
    // mode and threshold are captured by value.
    auto body = [self, mode, threshold] { return self->performSetWheelMode(mode, threshold); };
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

asio::awaitable<SmartShiftState> DeviceRuntime::readSmartShiftState(HIDFeatureOperationContext context) {
    co_await checkCancellation();
    ensureOperationContextCurrent(context.device);
    auto request = wheel_operations::readRequest(context);
    const auto reply = co_await context.device.handle->sendReport(std::move(request));
    const auto state = wheel_operations::checkedState(reply, context.device.deviceIndex);
    // Checked again after the reply, so a cancellation or a context change during the round trip
    // discards a state that no longer belongs to the current target.
    co_await checkCancellation();
    ensureOperationContextCurrent(context.device);
    co_return state;
}

// Used only by rollback: it skips the cancellation and context checks, so a cancelled task can
// still verify its rollback, and any DeviceError from the reply becomes unexpectedResponse.
asio::awaitable<SmartShiftState> DeviceRuntime::readSmartShiftStateForRollback(HIDFeatureOperationContext context) {
    auto request = wheel_operations::readRequest(context);
    const auto reply = co_await context.device.handle->sendReport(std::move(request));
    std::optional<SmartShiftState> state;
    try {
        state = wheel_operations::checkedState(reply, context.device.deviceIndex);
    } catch (const DeviceError&) {
        throw DeviceError::unexpectedResponse();
    }
    co_return *state;
}

asio::awaitable<void> DeviceRuntime::loadSmartShiftState() {
    const auto context = optionalFeatureOperationContext(wheel_operations::smartShiftFeatureID);
    // A device without the SmartShift feature leaves the cached wheel fields as they are.
    if (!context) co_return;
    std::optional<SmartShiftState> state;
    std::exception_ptr failure;
    try {
        auto read = co_await readSmartShiftState(*context);
        state = read;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed read only logs; the previous cached mode, threshold and list stay unchanged.
    if (failure) {
        wheelLogger().error("Failed to read Smart Shift state: {}", exceptionText(failure, "unknown error"));
        co_return;
    }
    wheelMode_ = wheelModeSetting(state->mode);
    wheelModeThreshold_ = state->threshold;
    wheelModeList_ = wheel_operations::allWheelModes;
    co_return;
}

asio::awaitable<void> DeviceRuntime::loadHiResWheelState() {
    const auto context = optionalFeatureOperationContext(wheel_operations::hiResWheelFeatureID);
    if (!context) co_return;
    auto request =
        FAPRequest::build(context->device.deviceIndex, context->featureIndex, 1, 1); // hi-res wheel: get mode
    const std::function<void(const std::string&)> logFailure = [](const std::string& reason) {
        wheelLogger().error("Failed to read Hi-res Wheel state: {}", reason);
    };
    const auto reply = co_await sendLoadRequest(context->device.handle, std::move(request), logFailure);
    // No reply, an unparsable response or a reply without hi-res state ends the load without
    // touching the cached scroll settings.
    if (!reply) co_return;
    const auto response = FAPResponse::parse(*reply);
    if (!response) co_return;
    const auto state = WheelMode::parseHiResWheelState(*response);
    if (!state) co_return;
    // A cancelled task drops the state silently, while a stale context below is logged.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    // A reply that arrives after a reset or a target switch belongs to a target that is gone.
    try {
        ensureOperationContextCurrent(context->device);
    } catch (const DeviceError& error) {
        wheelLogger().error("Failed to read Hi-res Wheel state: {}", error.errorDescription());
        co_return;
    }
    hiResScrollEnabled_ = state->highResolutionEnabled;
    scrollInverted_ = state->inverted;
    co_return;
}

asio::awaitable<void> DeviceRuntime::performSetWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) {
    // Refused before any device traffic once termination cleanup has begun.
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto context = co_await makeFeatureOperationContext(wheel_operations::smartShiftFeatureID);
    // Read before the write so that a failure after the set report went out can restore exactly
    // this state.
    const auto baseline = co_await readSmartShiftState(context);
    const auto requested = smartShiftMode(mode);
    auto request = wheel_operations::setRequest(context, requested, threshold);
    // Given to sendReport as a preflight; it holds the device context by value and throws if the
    // operation epochs moved before the report is sent.
    HIDDeviceHandle::Preflight check = [device = context.device] { ensureOperationEpochsCurrent(device); };

    std::exception_ptr notSent;
    std::exception_ptr failure;
    try {
        // After the report is sent, an unparsable or error reply, a stale context, a cancellation
        // or a read-back that differs all land in failure and lead to rollback.
        const auto reply =
            co_await context.device.handle->sendReport(std::move(request), std::nullopt, std::move(check));
        const auto response = FAPResponse::parse(reply);
        if (!response) throw DeviceError::unexpectedResponse();
        if (response->isError) throw DeviceError::settingRejected(response->errorCode.value_or(0));
        ensureOperationContextCurrent(context.device);
        co_await checkCancellation();
        const auto readBack = co_await readSmartShiftState(context);
        if (!wheel_operations::matches(readBack, requested, threshold)) throw DeviceError::hidCommandFailed();
    } catch (const HIDAuthorizedReportNotSent& refused) {
        // Only a refusal before sending lands here; the caller sees the wrapped cause, such as a
        // cancellation or a stale epoch.
        notSent = refused.underlying();
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing left: nothing to undo.
    if (notSent) std::rethrow_exception(notSent);
    if (failure) {
        // rollbackWheelMode ends by throwing on every path, so the caller sees either the original
        // failure or rollbackFailed.
        co_await rollbackWheelMode(context, baseline, failure);
        co_return;
    }

    wheelMode_ = mode;
    // The stored threshold is the one the device was confirmed to report, not the raw request:
    // smartShift with 0 stores 1, ratcheted stores 50, and freeSpin stores none.
    const auto stored = wheel_operations::expectedThreshold(requested, threshold);
    wheelModeThreshold_ = stored ? std::optional<int64_t>(*stored) : std::nullopt;
    wheelModeList_ = wheel_operations::allWheelModes;
    wheelLogger().info("Wheel mode set to {}", rawValue(mode));
    co_return;
}

asio::awaitable<void> DeviceRuntime::rollbackWheelMode(HIDFeatureOperationContext context, SmartShiftState baseline,
                                                       std::exception_ptr failure) {
    // Taken first so that rollbackFailed can report both the original error and the rollback's own
    // error.
    const auto original = exceptionText(failure, "unknown error");
    const std::optional<int64_t> baselineThreshold =
        baseline.threshold ? std::optional<int64_t>(*baseline.threshold) : std::nullopt;
    // For a ratcheted or freeSpin baseline the request carries no threshold; for smartShift the
    // baseline threshold goes through the same clamp as a normal write.
    auto request = wheel_operations::setRequest(context, baseline.mode, baselineThreshold);
    std::optional<std::string> rollbackError;
    try {
        // No preflight is passed here, unlike the write it undoes.
        const auto reply = co_await context.device.handle->sendReport(std::move(request));
        const auto response = FAPResponse::parse(reply);
        if (!response || response->isError) {
            rollbackError = DeviceError::hidCommandFailed().errorDescription();
        }
    } catch (...) {
        rollbackError = exceptionText(std::current_exception(), "unknown error");
    }
    // The read-back runs only if the rollback write got through; a failure in either step is kept
    // as text.
    if (!rollbackError) {
        try {
            const auto readBack = co_await readSmartShiftStateForRollback(context);
            if (!wheel_operations::matches(readBack, baseline.mode, baselineThreshold)) {
                rollbackError = DeviceError::unexpectedResponse().errorDescription();
            }
        } catch (...) {
            rollbackError = exceptionText(std::current_exception(), "unknown error");
        }
    }
    if (rollbackError) throw DeviceError::rollbackFailed(original, *rollbackError);
    // After a verified rollback the cache holds the baseline, but the call still fails with the
    // original error.
    wheelMode_ = wheelModeSetting(baseline.mode);
    wheelModeThreshold_ = baselineThreshold;
    std::rethrow_exception(failure);
    co_return;
}

} // namespace korvel

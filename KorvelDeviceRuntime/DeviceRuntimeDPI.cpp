/*
 * Sets and reads the DPI of sensor 0 through the adjustable DPI feature. loadDPICapabilities reads
 * the sensor's DPI list and keeps it with a CPIManager that later clamps requests. setDPI hops
 * onto the strand and runs inside the device mutation gate, optionally first checking that a given
 * graph target and session are still active. performSetDPI then clamps, reads the current value,
 * writes the new one and reads it back; a failure after the write was attempted goes to
 * rollbackDPI, which writes the old value back.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/DPI.h"
#include "hidpp/FAPResponse.h"

#include <exception>

namespace korvel {

namespace dpi_operations {

constexpr uint16_t adjustableDPIFeatureID = 0x2201;
constexpr uint8_t sensorIndex = 0;
// HID++ 2.0 INVALID_ARGUMENT: the value does not fit the request.
constexpr uint8_t unencodableValue = 2;

// The set request carries the DPI as one 16-bit word, 0 meaning "none".
bool fitsRequest(int64_t dpi) { return dpi >= 1 && dpi <= 0xFFFF; }

// Two cases end in settingRejected(2): a value that fails fitsRequest never reaches the builder
// (for example 70000), and a builder that yields no report.
HIDReport setRequest(const DeviceOperationContext& context, uint8_t featureIndex, int64_t dpi) {
    std::optional<HIDReport> request;
    if (fitsRequest(dpi)) {
        request = DPI::makeSetSensorDPIRequest(context.deviceIndex, featureIndex, sensorIndex, static_cast<int>(dpi));
    }
    if (!request) throw DeviceError::settingRejected(unencodableValue);
    return std::move(*request);
}

// A reply that does not parse counts as refused, just like an error response.
bool isAccepted(const HIDReport& reply) {
    const auto response = FAPResponse::parse(reply);
    return response && !response->isError;
}

} // namespace dpi_operations

const Logger& DeviceRuntime::dpiLogger() {
    static const Logger logger{"com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+DPI"};
    return logger;
}

asio::awaitable<void> DeviceRuntime::loadDPICapabilities() {
    // Without a handle or without the feature in the cache the load returns quietly, leaving
    // dpiList_ and cpiManager_ untouched.
    if (!deviceHandle_) co_return;
    const auto context = makeOperationContext();
    const auto found = context.featureIndexCache.find(dpi_operations::adjustableDPIFeatureID);
    if (found == context.featureIndexCache.end()) co_return;
    const uint8_t featureIndex = found->second;

    auto request = DPI::makeGetSensorDPIListRequest(context.deviceIndex, featureIndex, dpi_operations::sensorIndex);
    const std::function<void(const std::string&)> logFailure = [](const std::string& reason) {
        dpiLogger().error("Failed to read DPI list: {}", reason);
    };
    const auto reply = co_await sendLoadRequest(context.handle, std::move(request), logFailure);
    // An empty reply or an unparsable response also ends the load without changing any stored
    // state.
    if (!reply) co_return;
    const auto response = FAPResponse::parse(*reply);
    if (!response) co_return;
    const auto values = DPI::parseSensorDPIList(*response);
    // The reply may arrive after cancellation or after the target or epochs changed; in either
    // case the list is dropped rather than stored for a device it may not describe.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    try {
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (const DeviceError& error) {
        dpiLogger().error("Failed to read DPI list: {}", error.errorDescription());
        co_return;
    }
    dpiList_ = std::vector<int64_t>(values.begin(), values.end());
    // The manager is rebuilt from the new list with the feature index it was read through, so
    // clamping follows the latest list.
    cpiManager_ = CPIManager::make(*dpiList_, featureIndex, asio::any_io_executor(strand_));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setDPI(int64_t dpi) {
    // Both overloads hand a shared pointer to setDPIOnRuntime, keeping the runtime alive across
    // the hop onto the strand; nullopt means no target or session check.
    auto operation = setDPIOnRuntime(shared_from_this(), dpi, std::nullopt);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setDPI(int64_t dpi, std::string targetID, int64_t sessionGeneration) {
    auto operation = setDPIOnRuntime(shared_from_this(), dpi, TargetSession{std::move(targetID), sessionGeneration});
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setDPIOnRuntime(std::shared_ptr<DeviceRuntime> self, int64_t dpi,
                                                     std::optional<TargetSession> target) {
    auto body = [self, dpi, target]() -> asio::awaitable<void> {
        if (target) return self->setDPIForTarget(dpi, target->targetID, target->sessionGeneration);
        return self->performSetDPI(dpi, std::nullopt);
    };
    // The targeted form goes through setDPIForTarget; the plain form calls performSetDPI without a
    // prepared context, so the context is built inside the gate.
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setDPIForTarget(int64_t dpi, std::string targetID, int64_t sessionGeneration) {
    // Both checks run before any context is built or anything is sent; the context taken
    // afterwards is verified again inside performSetDPI.
    const auto active = activeGraphTargetID();
    if (!active || *active != targetID) throw DeviceError::operationSuperseded();
    if (targetSessionGeneration_ != sessionGeneration) throw DeviceError::operationSuperseded();
    auto context = makeOperationContext();
    co_await performSetDPI(dpi, std::move(context));
    co_return;
}

asio::awaitable<int64_t> DeviceRuntime::readCurrentDPI(DeviceOperationContext context, uint8_t featureIndex,
                                                       uint8_t sensorIndex) {
    auto request = DPI::makeGetSensorDPIRequest(context.deviceIndex, featureIndex, sensorIndex);
    const auto reply = co_await context.handle->sendReport(std::move(request));
    const auto response = FAPResponse::parse(reply);
    // Any unparsable, error or undecodable reply becomes unexpectedResponse; only the current
    // value is returned.
    if (!response || response->isError) throw DeviceError::unexpectedResponse();
    const auto value = DPI::parseSensorDPI(*response);
    if (!value) throw DeviceError::unexpectedResponse();
    co_return value->current;
}

asio::awaitable<void> DeviceRuntime::performSetDPI(int64_t requested, std::optional<DeviceOperationContext> given) {
    // Once termination cleanup has begun, the call is refused before any device I/O.
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto manager = cpiManager_;
    // Without a manager the request passes through unchanged, so only fitsRequest limits it.
    const int64_t target = manager ? manager->clampDPI(requested) : requested;
    // Without a DPI list there is no range to clamp to; a value the two-byte request cannot
    // carry would wrap to an unrelated DPI, so it is refused before anything is sent.
    if (!dpi_operations::fitsRequest(target)) throw DeviceError::settingRejected(dpi_operations::unencodableValue);

    std::optional<HIDFeatureOperationContext> featureContext;
    if (given) {
        auto found = co_await featureOperationContext(dpi_operations::adjustableDPIFeatureID, std::move(*given));
        featureContext.emplace(std::move(found));
    } else {
        auto found = co_await makeFeatureOperationContext(dpi_operations::adjustableDPIFeatureID);
        featureContext.emplace(std::move(found));
    }
    const auto context = featureContext->device;
    const uint8_t featureIndex = featureContext->featureIndex;

    if (target != requested) {
        dpiLogger().error("setDPI: requested {} is outside the device range; clamped to {}", requested, target);
    }
    // This read supplies the value rollback restores; the check after it catches a target change
    // during the read, before anything is written.
    const int64_t previous = co_await readCurrentDPI(context, featureIndex);
    ensureOperationContextCurrent(context);

    auto request = dpi_operations::setRequest(context, featureIndex, target);
    // The epoch check is given to sendReport as its Preflight; a refusal arrives as
    // HIDAuthorizedReportNotSent and means nothing needs undoing.
    HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
    std::exception_ptr notSent;
    std::exception_ptr failure;
    try {
        const auto reply = co_await context.handle->sendReport(std::move(request), std::nullopt, std::move(check));
        // A rejected write, a target change or a mismatched read-back all land in failure and
        // trigger a rollback; for example, asking for 1600 and reading back 1500 throws
        // unexpectedResponse, then previous is written back.
        if (!dpi_operations::isAccepted(reply)) throw DeviceError::hidCommandFailed();
        ensureOperationContextCurrent(context);
        const int64_t readBack = co_await readCurrentDPI(context, featureIndex);
        if (readBack != target) throw DeviceError::unexpectedResponse();
        ensureOperationContextCurrent(context);
    } catch (const HIDAuthorizedReportNotSent& refused) {
        notSent = refused.underlying();
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing left: nothing to undo.
    if (notSent) std::rethrow_exception(notSent);
    // rollbackDPI throws on every path, so currentDPI_ changes only after the write and its
    // read-back have both succeeded.
    if (failure) {
        co_await rollbackDPI(context, featureIndex, previous, failure);
        co_return;
    }
    currentDPI_ = target;
    dpiLogger().info("DPI set to {}", target);
    co_return;
}

asio::awaitable<void> DeviceRuntime::rollbackDPI(DeviceOperationContext context, uint8_t featureIndex, int64_t previous,
                                                 std::exception_ptr failure) {
    // The original failure's text is captured first so that rollbackFailed can report both errors.
    const auto original = exceptionText(failure, "unknown error");
    std::optional<std::string> rollbackError;
    try {
        auto request = dpi_operations::setRequest(context, featureIndex, previous);
        const auto reply = co_await context.handle->sendReport(std::move(request));
        if (!dpi_operations::isAccepted(reply)) rollbackError = DeviceError::hidCommandFailed().errorDescription();
    } catch (...) {
        rollbackError = exceptionText(std::current_exception(), "unknown error");
    }
    // The restored value is read back only when the rollback write was accepted, and it must equal
    // previous exactly.
    if (!rollbackError) {
        try {
            const int64_t restored = co_await readCurrentDPI(context, featureIndex);
            if (restored != previous) rollbackError = DeviceError::unexpectedResponse().errorDescription();
        } catch (...) {
            rollbackError = exceptionText(std::current_exception(), "unknown error");
        }
    }
    // A failed rollback surfaces as rollbackFailed; otherwise the original failure is rethrown, so
    // even a successful rollback still reports the set as failed.
    if (rollbackError) throw DeviceError::rollbackFailed(original, *rollbackError);
    std::rethrow_exception(failure);
    co_return;
}

} // namespace korvel

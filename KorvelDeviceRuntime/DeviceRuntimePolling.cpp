/*
 * Reads and sets a mouse's polling rate over one of two HID++ report-rate features, preferring the
 * extended one. It keeps in the runtime the offered rates, the rate mask and the feature that mask
 * came from. Loading capabilities runs under the mutation gate, tries the extended list first and
 * falls back to the standard list. Setting a rate runs on the strand inside the mutation gate: it
 * verifies the receiver target, checks the rate can be encoded, reads the current rate, switches
 * onboard-profile devices to host mode, writes, and reads back. On failure it undoes the rate and
 * the mode where they may have changed, and reports any rollback faults along with the first
 * failure.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Actor.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"

#include <exception>

namespace korvel {

namespace polling_operations {

// HID++ feature IDs, looked up in the context's featureIndexCache to find each feature's index on
// the device.
constexpr uint16_t reportRateFeatureID = 0x8060;
constexpr uint16_t extendedReportRateFeatureID = 0x8061;
constexpr uint16_t onboardProfilesFeatureID = 0x8100;
// HID++ 2.0 INVALID_ARGUMENT: the rate has no encoding on the feature.
constexpr uint8_t unencodableRate = 2;

// The report-rate feature an operation reads and writes, with the mask that belongs to it. A mask
// read from one feature means other rates on the other one, so it is never applied there.
struct RateFeature {
    uint16_t featureID = 0;
    // The feature's index on this device, taken from the cache.
    uint8_t featureIndex = 0;
    // A mask of 0 means no mask is known for this feature.
    uint16_t mask = 0;
    bool isExtended() const { return featureID == extendedReportRateFeatureID; }
};

// Prefers the recorded polling feature, with its stored mask, when the cache has it. Otherwise it
// takes extended, then standard, whichever the cache holds first. In that case the mask is always
// 0, because the recorded feature would already have been returned above. For example, if the
// recorded feature is standard but only extended is cached, it returns extended with mask 0. With
// neither feature cached it returns nullopt.
std::optional<RateFeature> rateFeature(const DeviceOperationContext& context) {
    const auto& cache = context.featureIndexCache;
    const auto maskFor = [&](uint16_t featureID) -> uint16_t {
        return context.supportedPollingFeatureID == featureID ? context.supportedPollingMask : 0;
    };
    if (context.supportedPollingFeatureID) {
        const auto found = cache.find(*context.supportedPollingFeatureID);
        if (found != cache.end()) return RateFeature{found->first, found->second, context.supportedPollingMask};
    }
    for (const uint16_t featureID : {extendedReportRateFeatureID, reportRateFeatureID}) {
        const auto found = cache.find(featureID);
        if (found != cache.end()) return RateFeature{featureID, found->second, maskFor(featureID)};
    }
    return std::nullopt;
}

// Returns nullopt when the builder cannot encode the rate. featureVersion1 only reaches the
// standard encoding, and the extended request ignores it.
std::optional<HIDReport> setRequest(const DeviceOperationContext& context, const RateFeature& feature, int hz,
                                    bool featureVersion1 = false) {
    if (feature.isExtended()) {
        return PollingRate::makeSetExtendedReportRateRequest(context.deviceIndex, feature.featureIndex, hz,
                                                             feature.mask);
    }
    return PollingRate::makeSetReportRateRequest(context.deviceIndex, feature.featureIndex, hz, feature.mask,
                                                 featureVersion1);
}

// Accepts a non-error reply whatever device index it carries.
bool isAccepted(const HIDReport& reply) {
    const auto response = FAPResponse::parse(reply);
    return response && !response->isError;
}

// A set-mode reply: parsable, from the device, not an error.
bool isAcceptedFrom(const HIDReport& reply, uint8_t deviceIndex) {
    const auto response = FAPResponse::parse(reply, deviceIndex);
    return response && !response->isError;
}

// Joins with "; " and no trailing separator: {"a", "b"} gives "a; b", and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += "; ";
        text += part;
    }
    return text;
}

} // namespace polling_operations

const Logger& DeviceRuntime::pollingLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime+Polling"};
    return logger;
}

asio::awaitable<void> DeviceRuntime::loadPollingRateCapabilities() {
    // The lambda holds a shared self so the runtime outlives the gated body. If the gate does not
    // start the body, the reason is only logged.
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self] { return self->loadPollingRateListsUnderGate(); };
    const std::function<void(const std::string&)> logNotStarted = [](const std::string& reason) {
        pollingLogger().error("Polling capability read was not started: {}", reason);
    };
    co_await loadUnderMutationGate(std::move(body), logNotStarted);
    co_return;
}

// A device with neither feature is left unchanged.
asio::awaitable<void> DeviceRuntime::loadPollingRateListsUnderGate() {
    if (auto extended = optionalFeatureOperationContext(polling_operations::extendedReportRateFeatureID)) {
        const bool done = co_await readExtendedPollingRateList(std::move(*extended));
        // done is true when a list was stored, and also when the task was cancelled after the
        // reply, so a cancelled load does not fall back to the standard list.
        if (done) co_return;
    }
    if (auto standard = optionalFeatureOperationContext(polling_operations::reportRateFeatureID)) {
        co_await readPollingRateList(std::move(*standard));
    }
    co_return;
}

asio::awaitable<bool> DeviceRuntime::readExtendedPollingRateList(HIDFeatureOperationContext context) {
    auto request = PollingRate::makeGetExtendedReportRateListRequest(context.device.deviceIndex, context.featureIndex);
    auto stored = co_await readPollingRateListWith(std::move(context), std::move(request), true);
    co_return stored;
}

asio::awaitable<void> DeviceRuntime::readPollingRateList(HIDFeatureOperationContext context) {
    auto request = PollingRate::makeGetReportRateListRequest(context.device.deviceIndex, context.featureIndex);
    co_await readPollingRateListWith(std::move(context), std::move(request), false);
    co_return;
}

// Returns true only when a list was stored. The extended variant also returns true when cancelled
// after its reply.
asio::awaitable<bool> DeviceRuntime::readPollingRateListWith(HIDFeatureOperationContext context, HIDReport request,
                                                             bool extended) {
    const std::function<void(const std::string&)> logFailure = [extended](const std::string& reason) {
        if (extended) {
            pollingLogger().error("Failed to read extended polling rate list: {}", reason);
        } else {
            pollingLogger().error("Failed to read polling rate list: {}", reason);
        }
    };
    const auto reply = co_await sendLoadRequest(context.device.handle, std::move(request), logFailure);
    // With no reply (the failure is already logged) or an unparsable one, the feature is not
    // marked answered, so a later load asks again.
    if (!reply) co_return false;
    const auto response = FAPResponse::parse(*reply);
    if (!response) co_return false;
    const auto list =
        extended ? PollingRate::parseExtendedReportRateList(*response) : PollingRate::parseReportRateList(*response);
    if (!list || list->mask == 0 || list->rates.empty()) {
        // The mouse answered: it has no rate to offer, and asking again would not change that.
        // A busy mouse only asks to be asked later.
        constexpr uint8_t busy = 0x08;
        // Records the feature ID in capabilityAnswers_ for every empty or unparsable list except a
        // busy error code.
        if (response->errorCode != busy)
            capabilityAnswers_.insert(extended ? polling_operations::extendedReportRateFeatureID
                                               : polling_operations::reportRateFeatureID);
        co_return false;
    }
    const bool cancelled = co_await isTaskCancelled();
    // Cancelled after the reply, so nothing is stored. Returning extended stops an extended read
    // from falling through to the standard list.
    if (cancelled) co_return extended;
    try {
        // The device or context may have changed during the await, so a stale reply is dropped and
        // logged rather than stored.
        ensureOperationEpochsCurrent(context.device);
        ensureOperationContextCurrent(context.device);
    } catch (const DeviceError& error) {
        logFailure(error.errorDescription());
        co_return false;
    }
    // The mask stays with the feature it was read from.
    supportedPollingMask_ = list->mask;
    supportedPollingFeatureID_ =
        extended ? polling_operations::extendedReportRateFeatureID : polling_operations::reportRateFeatureID;
    // Advanced after the mask and feature ID change, before the rate list is replaced.
    advanceFeatureGeneration();
    // Rates are widened to int64_t for storage.
    pollingRateList_ = std::vector<int64_t>(list->rates.begin(), list->rates.end());
    co_return true;
}

asio::awaitable<void> DeviceRuntime::setPollingRate(int64_t hz) {
    auto operation = setPollingRateOnRuntime(shared_from_this(), hz, std::nullopt);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

// Same as the overload above, but the write is refused when the target or its session generation
// has moved on by the time it runs.
asio::awaitable<void> DeviceRuntime::setPollingRate(int64_t hz, std::string targetID, int64_t sessionGeneration) {
    auto operation =
        setPollingRateOnRuntime(shared_from_this(), hz, TargetSession{std::move(targetID), sessionGeneration});
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setPollingRateOnRuntime(std::shared_ptr<DeviceRuntime> self, int64_t hz,
                                                             std::optional<TargetSession> target) {
    // Picks the targeted path when a TargetSession was given, and the plain path with a fresh
    // context otherwise.
    auto body = [self, hz, target]() -> asio::awaitable<void> {
        if (target) return self->setPollingRateForTarget(hz, target->targetID, target->sessionGeneration);
        return self->performSetPollingRate(hz, std::nullopt);
    };
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setPollingRateForTarget(int64_t hz, std::string targetID,
                                                             int64_t sessionGeneration) {
    // Checked inside the gate, so a target switch that happened while the call was queued still
    // throws operationSuperseded. For example, a call made with generation 5 fails once
    // targetSessionGeneration_ is 6.
    const auto active = activeGraphTargetID();
    if (!active || *active != targetID) throw DeviceError::operationSuperseded();
    if (targetSessionGeneration_ != sessionGeneration) throw DeviceError::operationSuperseded();
    auto context = makeOperationContext();
    co_await performSetPollingRate(hz, std::move(context));
    co_return;
}

// Uses whichever feature rateFeature picks and decodes the Hz with that feature's mask. No feature
// throws featureNotFound with the standard ID. An error reply, an unparsable reply or an
// undecodable rate throws unexpectedResponse.
asio::awaitable<int64_t> DeviceRuntime::readCurrentPollingRate(DeviceOperationContext context) {
    const auto feature = polling_operations::rateFeature(context);
    if (!feature) throw DeviceError::featureNotFound(polling_operations::reportRateFeatureID);
    auto request = feature->isExtended()
                       ? PollingRate::makeGetExtendedReportRateRequest(context.deviceIndex, feature->featureIndex)
                       : PollingRate::makeGetReportRateRequest(context.deviceIndex, feature->featureIndex);
    const auto reply = co_await context.handle->sendReport(std::move(request));
    const auto response = FAPResponse::parse(reply);
    if (!response || response->isError) throw DeviceError::unexpectedResponse();
    const auto hz = feature->isExtended() ? PollingRate::parseExtendedReportRateHz(*response, feature->mask)
                                          : PollingRate::parseReportRateHz(*response, feature->mask);
    if (!hz) throw DeviceError::unexpectedResponse();
    co_return *hz;
}

// Rejects before any I/O. A rate outside 1 to 8000, and a rate the chosen feature cannot encode,
// both throw settingRejected with unencodableRate. For example, 0 and 9000 fail the range test.
void DeviceRuntime::validatePollingRateEncoding(int64_t hz, const DeviceOperationContext& context) {
    const auto feature = polling_operations::rateFeature(context);
    if (!feature) throw DeviceError::featureNotFound(polling_operations::reportRateFeatureID);
    const bool fits = hz > 0 && hz <= 8000;
    if (!fits || !polling_operations::setRequest(context, *feature, static_cast<int>(hz))) {
        throw DeviceError::settingRejected(polling_operations::unencodableRate);
    }
}

asio::awaitable<void> DeviceRuntime::performSetPollingRate(int64_t hz, std::optional<DeviceOperationContext> given) {
    // Refused once termination cleanup has begun, so nothing is written during shutdown.
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    auto unverified = given ? std::move(*given) : makeOperationContext();
    const auto context = co_await verifyReceiverTargetIdentity(std::move(unverified));
    validatePollingRateEncoding(hz, context);
    // The current rate is read before any write, so a rollback has a value to restore.
    const int64_t previous = co_await readCurrentPollingRate(context);
    ensureOperationContextCurrent(context);
    // True only when this call moved the device out of another mode into host mode, so only then
    // is onboard mode restored.
    const bool switchedToHost = co_await ensureHostMode(context);

    std::exception_ptr failure;
    // Set just before the write is sent. It decides whether the rate must be rolled back.
    bool mayHaveReachedDevice = false;
    try {
        // Checked again because the awaits above may have let the device or its context change.
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
        // The feature is resolved again here, and setRequest returning nullopt still ends in
        // settingRejected.
        const auto feature = polling_operations::rateFeature(context);
        if (!feature) throw DeviceError::featureNotFound(polling_operations::reportRateFeatureID);
        auto request = polling_operations::setRequest(context, *feature, static_cast<int>(hz));
        if (!request) throw DeviceError::settingRejected(polling_operations::unencodableRate);
        mayHaveReachedDevice = true;
        if (feature->isExtended()) {
            co_await writeExtendedPollingRate(std::move(*request), context);
        } else {
            co_await writeStandardPollingRate(hz, std::move(*request), context, feature->featureIndex);
        }
        ensureOperationContextCurrent(context);
        const int64_t readBack = co_await readCurrentPollingRate(context);
        // A device that accepts the write but reports another rate counts as a failure and leads
        // to rollback.
        if (readBack != hz) throw DeviceError::unexpectedResponse();
        ensureOperationContextCurrent(context);
    } catch (const HIDAuthorizedReportNotSent& refused) {
        failure = refused.underlying();
        mayHaveReachedDevice = false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // pollingRateHz_ changes only after the read-back matches.
        pollingRateHz_ = hz;
        pollingLogger().info("Polling rate set to {}Hz", hz);
        co_return;
    }

    std::vector<std::string> records;
    // Rollback order is rate first, then onboard mode. Each fault is recorded and the rest of the
    // rollback still runs.
    if (mayHaveReachedDevice) {
        try {
            co_await rollbackPollingRate(previous, context);
        } catch (...) {
            records.push_back("polling: " + exceptionText(std::current_exception(), "unknown error"));
        }
    }
    if (switchedToHost) {
        try {
            co_await restoreOnboardMode(context);
        } catch (...) {
            records.push_back("onboard mode: " + exceptionText(std::current_exception(), "unknown error"));
        }
    }
    // When every rollback succeeds, the original exception is rethrown unchanged. Otherwise
    // rollbackFailed carries the original text and the joined faults, such as "polling: ...;
    // onboard mode: ...".
    if (records.empty()) std::rethrow_exception(failure);
    throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"), polling_operations::joined(records));
    co_return;
}

asio::awaitable<void> DeviceRuntime::writeExtendedPollingRate(HIDReport request, DeviceOperationContext context) {
    // The preflight check runs the epoch check before the report goes out.
    HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
    const auto reply = co_await context.handle->sendReport(std::move(request), std::nullopt, std::move(check));
    if (!polling_operations::isAccepted(reply)) throw DeviceError::hidCommandFailed();
    co_return;
}

// An error reply to the first write triggers one retry with the feature-version-1 encoding, using
// the same feature index and current mask. If that encoding is impossible, the first error code is
// reported, or 1 when the reply has none.
asio::awaitable<void> DeviceRuntime::writeStandardPollingRate(int64_t hz, HIDReport request,
                                                              DeviceOperationContext context, uint8_t featureIndex) {
    HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
    const auto reply = co_await context.handle->sendReport(std::move(request), std::nullopt, check);
    const auto response = FAPResponse::parse(reply);
    if (!response) throw DeviceError::unexpectedResponse();
    if (!response->isError) co_return;

    const polling_operations::RateFeature feature{polling_operations::reportRateFeatureID, featureIndex,
                                                  polling_operations::rateFeature(context)->mask};
    auto retry = polling_operations::setRequest(context, feature, static_cast<int>(hz), true);
    if (!retry) throw DeviceError::settingRejected(response->errorCode.value_or(1));
    pollingLogger().error("Polling rate set with standard encoding failed; retrying feature-version 1 encoding");
    try {
        // The context is checked between the two sends. A failure here is wrapped so that
        // performSetPollingRate clears mayHaveReachedDevice and skips rate rollback.
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (...) {
        // The retry counts as never sent.
        throw HIDAuthorizedReportNotSent(std::current_exception());
    }
    const auto retryReply = co_await context.handle->sendReport(std::move(*retry), std::nullopt, check);
    const auto retryResponse = FAPResponse::parse(retryReply);
    if (!retryResponse) throw DeviceError::unexpectedResponse();
    if (!retryResponse->isError) co_return;
    // Prefers the retry's error code, then the first reply's, then 1.
    const uint8_t code = retryResponse->errorCode.value_or(response->errorCode.value_or(1));
    throw DeviceError::settingRejected(code);
    co_return;
}

// The extended feature gets one attempt, and its failure is rethrown as is. The standard feature
// tries the normal encoding and then the feature-version-1 encoding. Each attempt writes the
// previous rate and reads it back. If both fail, rollbackFailed lists them tagged v0 and v1.
asio::awaitable<void> DeviceRuntime::rollbackPollingRate(int64_t previous, DeviceOperationContext context) {
    const auto feature = polling_operations::rateFeature(context);
    if (!feature) throw DeviceError::featureNotFound(polling_operations::reportRateFeatureID);
    const int attempts = feature->isExtended() ? 1 : 2;
    std::vector<std::string> records;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool featureVersion1 = attempt == 1;
        std::exception_ptr failure;
        try {
            auto request =
                polling_operations::setRequest(context, *feature, static_cast<int>(previous), featureVersion1);
            // A previous rate that cannot be encoded counts as unexpectedResponse for that
            // attempt.
            if (!request) throw DeviceError::unexpectedResponse();
            const auto reply = co_await context.handle->sendReport(std::move(*request));
            if (!polling_operations::isAccepted(reply)) throw DeviceError::hidCommandFailed();
            const int64_t restored = co_await readCurrentPollingRate(context);
            if (restored != previous) throw DeviceError::unexpectedResponse();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        if (feature->isExtended()) std::rethrow_exception(failure);
        records.push_back("v" + std::to_string(attempt) + ": " + exceptionText(failure, "unknown error"));
    }
    throw DeviceError::rollbackFailed("polling rollback", polling_operations::joined(records));
    co_return;
}

// Returns true only when it switched the device into host mode. A device without onboard profiles,
// or already in host mode, gives false and no write.
asio::awaitable<bool> DeviceRuntime::ensureHostMode(DeviceOperationContext context) {
    const auto found = context.featureIndexCache.find(polling_operations::onboardProfilesFeatureID);
    if (found == context.featureIndexCache.end()) co_return false;
    const uint8_t featureIndex = found->second;
    auto getMode = OnboardProfiles::makeGetModeRequest(context.deviceIndex, featureIndex);
    const auto reply = co_await context.handle->sendReport(std::move(getMode));
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    // The mode reply must come from the context's device index.
    const auto response = FAPResponse::parse(reply, context.deviceIndex);
    const auto mode = response ? OnboardProfiles::parseMode(*response) : std::nullopt;
    if (!mode) throw DeviceError::unexpectedResponse();
    if (*mode == OnboardProfileMode::host) co_return false;

    std::exception_ptr failure;
    try {
        auto setHost = OnboardProfiles::makeSetModeRequest(context.deviceIndex, featureIndex, OnboardProfileMode::host);
        HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
        const auto setReply = co_await context.handle->sendReport(std::move(setHost), std::nullopt, std::move(check));
        if (!polling_operations::isAcceptedFrom(setReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
    } catch (const HIDAuthorizedReportNotSent& refused) {
        std::rethrow_exception(refused.underlying());
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failed switch it tries to put onboard mode back. If that also fails, rollbackFailed
    // carries both texts. Otherwise the original failure is rethrown.
    if (!failure) co_return true;
    std::optional<std::string> restoreError;
    try {
        co_await restoreOnboardMode(context);
    } catch (...) {
        restoreError = exceptionText(std::current_exception(), "unknown error");
    }
    if (restoreError) throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"), *restoreError);
    std::rethrow_exception(failure);
    co_return false;
}

// A device without onboard profiles is left alone. Otherwise it sets onboard mode and then reads
// the mode back. The reply must come from this device, carry the expected function ID and this
// feature index, be no error, and report onboard mode, or unexpectedResponse is thrown.
asio::awaitable<void> DeviceRuntime::restoreOnboardMode(DeviceOperationContext context) {
    const auto found = context.featureIndexCache.find(polling_operations::onboardProfilesFeatureID);
    if (found == context.featureIndexCache.end()) co_return;
    const uint8_t featureIndex = found->second;
    auto setOnboard =
        OnboardProfiles::makeSetModeRequest(context.deviceIndex, featureIndex, OnboardProfileMode::onboard);
    const auto setReply = co_await context.handle->sendReport(std::move(setOnboard));
    if (!polling_operations::isAcceptedFrom(setReply, context.deviceIndex)) throw DeviceError::hidCommandFailed();
    auto getMode = OnboardProfiles::makeGetModeRequest(context.deviceIndex, featureIndex);
    const auto reply = co_await context.handle->sendReport(std::move(getMode));
    const auto response = FAPResponse::parse(reply, context.deviceIndex);
    if (!response || response->functionID != 2 || response->featureIndex != featureIndex || response->isError ||
        OnboardProfiles::parseMode(*response) != OnboardProfileMode::onboard) {
        throw DeviceError::unexpectedResponse();
    }
    co_return;
}

} // namespace korvel

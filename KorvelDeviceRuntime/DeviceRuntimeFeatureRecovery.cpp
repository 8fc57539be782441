/*
 * Rediscovers the feature table of a device reached through a receiver when the cached table looks
 * incomplete. recoverReceiverFeatures skips targets not behind a receiver and receivers
 * themselves, then asks receiverFeatureRecoveryNeeded whether any wanted feature is missing. Each
 * attempt is identified by a signature of product, slot and cached features, and failures are
 * counted per signature. After three incomplete results, attempts pause for 30 seconds. A probe
 * result is merged only when the target did not change while it ran; a full result clears the
 * error and the counters.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <array>

namespace korvel {

namespace feature_recovery {

// The features a full discovery probes one by one.
constexpr std::array<uint16_t, 12> probeList = {0x1004, 0x2200, 0x2201, 0x2110, 0x2120, 0x2121,
                                                0x2130, 0x8060, 0x8061, 0x1B04, 0x8100, 0x0005};
constexpr int64_t attemptsBeforePause = 3;
constexpr auto pauseAfterIncompleteAttempts = std::chrono::seconds(30);

} // namespace feature_recovery

ReceiverFeatureRecoverySignature
ReceiverFeatureRecoverySignature::make(uint16_t productID, uint8_t deviceIndex,
                                       const std::map<uint16_t, uint8_t>& featureIndexCache) {
    ReceiverFeatureRecoverySignature signature{productID, deviceIndex, {}};
    for (const auto& [featureID, featureIndex] : featureIndexCache)
        signature.cachedFeatures.push_back((static_cast<uint32_t>(featureID) << 8) | featureIndex);
    std::sort(signature.cachedFeatures.begin(), signature.cachedFeatures.end());
    return signature;
}

bool DeviceRuntime::receiverFeatureRecoveryNeeded(const std::optional<std::set<uint16_t>>& knownFeatures) const {
    const auto& cache = target_.featureIndexCache;
    // An authoritative cache never needs recovery.
    if (target_.featureIndexCacheIsAuthoritative) return false;
    // With a known feature list, recovery is needed exactly when a probed feature the device is
    // known to have is missing from the cache; for example, known {0x2201, 0x1004} with only
    // 0x1004 cached gives true. With no descriptor, or no probed feature among the known ones,
    // only an empty cache needs recovery.
    if (knownFeatures) {
        bool anyWanted = false;
        for (const auto featureID : feature_recovery::probeList) {
            if (!knownFeatures->contains(featureID)) continue;
            anyWanted = true;
            if (!cache.contains(featureID)) return true;
        }
        if (anyWanted) return false;
    }
    return cache.empty();
}

asio::awaitable<bool> DeviceRuntime::recoverReceiverFeaturesIfNeeded() {
    const auto outcome = co_await recoverReceiverFeatures();
    co_return outcome.completed;
}

asio::awaitable<DeviceRuntime::ReceiverFeatureRecoveryOutcome> DeviceRuntime::recoverReceiverFeatures() {
    using namespace feature_recovery;
    ReceiverFeatureRecoveryOutcome outcome;
    if (!target_.activeTargetIsReceiverBacked || !target_.activeTargetProductIDIsKnown || !deviceHandle_ ||
        !target_.productID || *target_.productID == 0 || HIDPPConstants::isKnownReceiver(*target_.productID)) {
        co_return outcome;
    }
    const uint16_t productID = *target_.productID;
    auto descriptor = target_.descriptor ? target_.descriptor : DeviceDatabase::descriptor(productID);
    std::optional<std::set<uint16_t>> knownFeatures;
    if (descriptor) knownFeatures = descriptor->knownFeatures;
    if (!receiverFeatureRecoveryNeeded(knownFeatures)) co_return outcome;

    const auto signature =
        ReceiverFeatureRecoverySignature::make(productID, target_.deviceIndex, target_.featureIndexCache);
    // A new signature (different product, slot or cache) resets the failure count, so the limit
    // applies only to repeated attempts on unchanged state.
    if (lastReceiverFeatureRecoveryAttempt_ != signature) {
        lastReceiverFeatureRecoveryAttempt_ = signature;
        receiverFeatureRecoveryFailureCount_ = 0;
    }
    // The count is reset only here, on a new signature, or on completion.
    if (receiverFeatureRecoveryFailureCount_ >= attemptsBeforePause) {
        // Failed discoveries stop the attempts; incomplete ones pause them until the deadline.
        if (!receiverFeatureRecoveryBackoffUntil_ || continuousClock_->now() < *receiverFeatureRecoveryBackoffUntil_)
            co_return outcome;
        receiverFeatureRecoveryFailureCount_ = 0;
        receiverFeatureRecoveryBackoffUntil_.reset();
    }
    // While an attempt for the same signature is already running, this call returns an empty
    // outcome instead of probing twice.
    if (receiverFeatureRecoveryInFlight_ == signature) co_return outcome;

    receiverFeatureRecoveryInFlight_ = signature;
    // These values are captured before the probe is awaited, so the result can be checked against
    // the target as it is afterwards.
    const int64_t generation = discoveryGeneration_;
    const uint8_t deviceIndex = target_.deviceIndex;
    const auto deviceRef = target_.activeDeviceRef;
    const auto handle = deviceHandle_;

    auto probe = probeDevice(handle, productID, deviceIndex, descriptor, true);
    auto probed = co_await std::move(probe);
    const auto& features = probed.features;
    const bool complete = probed.featureSetIsAuthoritative;

    const bool sameDevice = deviceRef == target_.activeDeviceRef; // both none counts as the same
    // Any change of generation, product, slot, device, handle or receiver backing during the probe
    // makes the result stale; it is then dropped without counting as a failure.
    const bool moved = discoveryGeneration_ != generation || target_.productID != signature.productID ||
                       target_.deviceIndex != deviceIndex || !sameDevice || !deviceHandle_ || deviceHandle_ != handle ||
                       !target_.activeTargetIsReceiverBacked;
    // A probe that returned no feature map counts as a failure only while this signature is still
    // the last attempt.
    if (!features) {
        if (lastReceiverFeatureRecoveryAttempt_ == signature) receiverFeatureRecoveryFailureCount_ += 1;
    } else if (!moved) {
        // Probed entries add to or overwrite the existing cache instead of replacing it, and the
        // feature generation moves on so it differs from the one held by contexts made earlier.
        auto merged = target_.featureIndexCache;
        for (const auto& [featureID, featureIndex] : *features) merged[featureID] = featureIndex;
        target_.featureIndexCache = merged;
        advanceFeatureGeneration();
        target_.featureIndexCacheIsAuthoritative = complete;
        target_.descriptor = descriptor;
        // The button event task restarts with the merged cache so it uses the new feature indexes.
        startButtonEventTask(handle, target_.deviceIndex, merged);
        if (complete || !receiverFeatureRecoveryNeeded(knownFeatures)) {
            runtimeError_.reset();
            lastReceiverFeatureRecoveryAttempt_.reset();
            receiverFeatureRecoveryFailureCount_ = 0;
            receiverFeatureRecoveryBackoffUntil_.reset();
            outcome.completed = true;
        } else if (lastReceiverFeatureRecoveryAttempt_ == signature) {
            // An incomplete result sets the runtime error and counts as a failure; the third one
            // sets a deadline 30 seconds ahead on the continuous clock.
            runtimeError_ = receiverFeatureRecoveryIncompleteMessage;
            outcome.setIncompleteMessage = true;
            receiverFeatureRecoveryFailureCount_ += 1;
            if (receiverFeatureRecoveryFailureCount_ >= attemptsBeforePause)
                receiverFeatureRecoveryBackoffUntil_ = continuousClock_->now() + pauseAfterIncompleteAttempts;
        }
    }
    // The in-flight marker is cleared only while it still names this signature.
    if (receiverFeatureRecoveryInFlight_ == signature) receiverFeatureRecoveryInFlight_.reset();
    co_return outcome;
}

} // namespace korvel

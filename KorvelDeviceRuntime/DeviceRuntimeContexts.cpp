/*
 * Builds the snapshots that device operations carry and checks them against the runtime later.
 * makeOperationContext records the discovery and feature epochs, the active target's identity and
 * its feature index cache as they are at the moment of the call. The feature variants add the
 * index of one feature ID. The awaitable variants first pass the context through receiver target
 * verification. presentTarget gives the identity as it is now, which the current-context checks
 * compare against.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/ReceiverTargetVerification.h"
#include "KorvelServices/DeviceError.h"

namespace korvel {

DeviceOperationContext DeviceRuntime::makeOperationContext() const {
    // Every context starts from an open handle: without one the call throws receiverNotFound, and
    // nothing else is read.
    if (!deviceHandle_) throw DeviceError::receiverNotFound();
    DeviceOperationContext context;
    context.generation = discoveryGeneration_;
    context.mutationEpoch = mutationEpoch_;
    context.featureGeneration = featureGeneration_;
    context.featureMutationEpoch = featureMutationEpoch_;
    context.handle = deviceHandle_;
    context.deviceRef = target_.activeDeviceRef;
    context.transportIdentity = target_.activeTransportIdentity;
    context.productID = target_.productID;
    context.transportProductID = target_.activeTransportProductID;
    context.deviceIndex = target_.deviceIndex;
    context.featureIndexCache = target_.featureIndexCache;
    context.supportedPollingMask = supportedPollingMask_;
    context.supportedPollingFeatureID = supportedPollingFeatureID_;
    return context;
}

asio::awaitable<HIDFeatureOperationContext> DeviceRuntime::makeFeatureOperationContext(uint16_t featureID) {
    auto context = makeOperationContext();
    auto featureContext = co_await featureOperationContext(featureID, std::move(context));
    co_return featureContext;
}

asio::awaitable<HIDFeatureOperationContext> DeviceRuntime::featureOperationContext(uint16_t featureID,
                                                                                   DeviceOperationContext context) {
    // The lookup uses the verified context's cache, not the runtime's, so the index belongs to the
    // identity that verification accepted; a missing feature throws featureNotFound with the
    // requested ID.
    auto verified = co_await verifyReceiverTargetIdentity(std::move(context));
    const auto found = verified.featureIndexCache.find(featureID);
    if (found == verified.featureIndexCache.end()) throw DeviceError::featureNotFound(featureID);
    const uint8_t featureIndex = found->second;
    co_return HIDFeatureOperationContext{std::move(verified), featureIndex};
}

std::optional<HIDFeatureOperationContext> DeviceRuntime::optionalFeatureOperationContext(uint16_t featureID) const {
    // The handle test comes first because makeOperationContext would throw receiverNotFound; here
    // a missing handle and an uncached feature both give nullopt, and no verification is awaited.
    if (!deviceHandle_) return std::nullopt;
    auto context = makeOperationContext();
    const auto found = context.featureIndexCache.find(featureID);
    if (found == context.featureIndexCache.end()) return std::nullopt;
    const uint8_t featureIndex = found->second;
    return HIDFeatureOperationContext{std::move(context), featureIndex};
}

void DeviceRuntime::ensureOperationEpochsCurrent(const DeviceOperationContext& context) {
    context.ensureEpochsCurrent();
}

void DeviceRuntime::ensureOperationContextCurrent(const DeviceOperationContext& context) const {
    context.ensureCurrent(presentTarget());
}

asio::awaitable<DeviceOperationContext> DeviceRuntime::verifyReceiverTargetIdentity(DeviceOperationContext context) {
    // After the pairing read the context is compared with the runtime as it is then.
    ReceiverTargetVerification::PresentTarget present = [self = shared_from_this()] { return self->presentTarget(); };
    // The lambda holds a shared pointer to the runtime, so the runtime stays alive while verify
    // runs, and presentTarget is read only when verify invokes it.
    auto verified = co_await ReceiverTargetVerification::verify(std::move(context), target_, std::move(present));
    co_return verified;
}

DeviceOperationContext::PresentTarget DeviceRuntime::presentTarget() const {
    return DeviceOperationContext::PresentTarget{
        deviceHandle_,     target_.activeDeviceRef,          target_.activeTransportIdentity,
        target_.productID, target_.activeTransportProductID, target_.deviceIndex};
}

} // namespace korvel

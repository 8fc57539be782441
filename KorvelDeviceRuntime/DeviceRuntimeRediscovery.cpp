#include "KorvelDeviceRuntime/DeviceRuntime.h"

namespace korvel {

void DeviceRuntime::handleDeviceDisconnected() {
    // The event does not say which device left: every disconnect may have taken the target.
    logger_.info("Device disconnected");
    invalidateTargetSession();
    resetAdoptedDeviceState();
    // A target that is still present arrives again and is adopted again.
    hidManager_->emitConnectedDevices();
}

void DeviceRuntime::resetAdoptedDeviceState() {
    cancelActiveRediscovery();
    cancelPeriodicRefresh();
    cancelButtonEventTask();
    if (deviceHandle_) {
        deviceHandle_->close();
        deviceHandle_.reset();
    }
    target_.activeDeviceRef.reset();
    target_.activeTransportIdentity.reset();
    forgetAdoptedTarget();
    target_.activeTransportProductID.reset();
    target_.activeTransportName.reset();
    target_.activePairingInfo.reset();
    target_.activeReceiverPairings.clear();
    publishDeviceInventoryEvent();
    clearTelemetryState(true);
    runtimeError_.reset();

    std::vector<KnownDevice::Listing> listings;
    for (const auto& current : hidManager_->currentDevices()) {
        listings.push_back({static_cast<uint16_t>(current.productID), current.name, current.device});
    }
    rebuildKnownDevices(listings);
}

void DeviceRuntime::forgetAdoptedTarget() {
    target_.deviceIndex = 0xFF;
    target_.isConnected = false;
    target_.featureIndexCache.clear();
    advanceFeatureGeneration();
    target_.featureIndexCacheIsAuthoritative = false;
    target_.descriptor.reset();
    target_.deviceName.reset();
    target_.productID.reset();
    target_.connectionType.reset();
    target_.activeTargetIsReceiverBacked = false;
    target_.activeTargetProductIDIsKnown = false;
}

void DeviceRuntime::cancelActiveRediscovery() {
    advanceDiscoveryGeneration();
    for (const auto& [device, record] : discoveryTasks_) record.task.cancel();
    discoveryTasks_.clear();
    probingDeviceRefs_.clear();
}

} // namespace korvel

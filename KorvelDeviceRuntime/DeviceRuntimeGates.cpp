#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"

namespace korvel {

std::shared_ptr<HIDDeviceHandle> DeviceRuntime::makeGatedHandle(std::shared_ptr<HIDDeviceHandle> base,
                                                                const std::optional<std::string>& transportID) {
    std::shared_ptr<HIDReportGate> gate = unscopedHIDReportGate_;
    if (transportID) {
        // Every handle opened on one receiver or Bluetooth device shares its gate.
        auto& keyed = hidReportGatesByTransportID_[*transportID];
        if (!keyed) keyed = HIDReportGate::make();
        gate = keyed;
    }
    // Once a gated operation has started, its requests neither leave the queue nor drop a send on
    // cancellation, so a write and its rollback are not cut apart.
    return std::make_shared<GatedHIDDeviceHandle>(std::move(base), std::move(gate), false);
}

void DeviceRuntime::advanceDiscoveryGeneration() {
    ++discoveryGeneration_;
    mutationEpoch_->setValue(discoveryGeneration_);
}

void DeviceRuntime::advanceFeatureGeneration() {
    ++featureGeneration_;
    featureMutationEpoch_->setValue(featureGeneration_);
}

} // namespace korvel

#pragma once

#include "KorvelDeviceRuntime/DeviceMutationEpoch.h"
#include "hid/HIDDeviceHandle.h"
#include "hid/HIDDeviceRef.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// What a device operation started with: the counters, the handle and the target. The operation
// re-checks it after every wait, so it never writes into a device or a state that changed under it.
// It keeps the handle alive, so its I/O goes to the handle that was current when it started.
struct DeviceOperationContext {
    // The runtime's target fields as they are now, for ensureCurrent.
    struct PresentTarget {
        std::shared_ptr<HIDDeviceHandle> handle;
        std::optional<HIDDeviceRef> deviceRef;
        std::optional<std::string> transportIdentity;
        std::optional<uint16_t> productID;
        std::optional<uint16_t> transportProductID;
        uint8_t deviceIndex = 0xFF;
    };

    int64_t generation = 0;
    std::shared_ptr<DeviceMutationEpoch> mutationEpoch;
    int64_t featureGeneration = 0;
    std::shared_ptr<DeviceMutationEpoch> featureMutationEpoch;
    std::shared_ptr<HIDDeviceHandle> handle;
    std::optional<HIDDeviceRef> deviceRef;
    std::optional<std::string> transportIdentity;
    std::optional<uint16_t> productID;
    std::optional<uint16_t> transportProductID;
    uint8_t deviceIndex = 0xFF;
    std::map<uint16_t, uint8_t> featureIndexCache;
    uint16_t supportedPollingMask = 0;
    std::optional<uint16_t> supportedPollingFeatureID; // the feature the mask was read from

    // Throws DeviceError::operationSuperseded once either mirrored counter moved on. Reads only
    // the context and the two mirrors, so any thread may call it (also as a send's last check).
    void ensureEpochsCurrent() const;

    // Throws DeviceError::operationSuperseded at the first of these that fails: the discovery
    // counter, the very same handle object, device, transport identity, product id, transport
    // product id, device index. The feature counter is not compared.
    void ensureCurrent(const PresentTarget& present) const;
};

} // namespace korvel

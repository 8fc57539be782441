/*
 * Orders present devices for a re-offer by a key of product id and transport id, and puts the
 * previous target's transport first.
 */
#include "KorvelDeviceRuntime/WakeRecoveryMatchKey.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"

#include <algorithm>

namespace korvel {

WakeRecoveryMatchKey WakeRecoveryMatchKey::of(const HIDManager::CurrentDevice& device) {
    return {device.productID, transportRuntimeID(device.device)};
}

bool wakeRecoveryDeviceOrder(const WakeRecoveryMatchKey& a, const WakeRecoveryMatchKey& b,
                             const std::optional<std::string>& preferredTransportIdentity) {
    if (preferredTransportIdentity) {
        const bool aPreferred = a.identity == *preferredTransportIdentity;
        const bool bPreferred = b.identity == *preferredTransportIdentity;
        // Preference decides only when exactly one of the two matches; when both or neither match,
        // the later keys decide.
        if (aPreferred != bPreferred) return aPreferred;
    }
    // With no preference, product 0x10 sorts before 0x20 whatever their identities.
    if (a.productID != b.productID) return a.productID < b.productID;
    return a.identity < b.identity;
}

std::vector<HIDManager::CurrentDevice>
devicesInReofferOrder(std::vector<HIDManager::CurrentDevice> devices,
                      const std::optional<std::string>& preferredTransportIdentity) {
    // The stable sort keeps the incoming order for devices with equal keys; the key is rebuilt on
    // each comparison.
    std::stable_sort(devices.begin(), devices.end(), [&](const auto& a, const auto& b) {
        return wakeRecoveryDeviceOrder(WakeRecoveryMatchKey::of(a), WakeRecoveryMatchKey::of(b),
                                       preferredTransportIdentity);
    });
    return devices;
}

} // namespace korvel

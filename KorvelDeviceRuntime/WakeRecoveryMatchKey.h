#pragma once

#include "hid/HIDManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A present device as the re-offer after a wake or a manual rediscovery orders it.
struct WakeRecoveryMatchKey {
    int64_t productID = 0;
    std::string identity; // transportRuntimeID of the device

    static WakeRecoveryMatchKey of(const HIDManager::CurrentDevice& device);

    bool operator==(const WakeRecoveryMatchKey&) const = default;
};

// Whether `a` is offered before `b`: the previous target's transport first, then ascending
// product id, then ascending identity.
bool wakeRecoveryDeviceOrder(const WakeRecoveryMatchKey& a, const WakeRecoveryMatchKey& b,
                             const std::optional<std::string>& preferredTransportIdentity);

// `devices` in re-offer order (stable for equal keys).
std::vector<HIDManager::CurrentDevice>
devicesInReofferOrder(std::vector<HIDManager::CurrentDevice> devices,
                      const std::optional<std::string>& preferredTransportIdentity);

} // namespace korvel

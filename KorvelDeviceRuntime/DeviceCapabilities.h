#pragma once

#include "KorvelServices/DeviceCapabilityInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korvel {

// The capability lists of device-graph nodes. Lists are ascending by "0x%04X" feature id.
struct DeviceCapabilities {
    // One entry per feature the device table expects of the product or the device reported:
    // "available" when reported, else "unavailable" when the report was a complete enumeration,
    // else "expected".
    static std::vector<DeviceCapabilityInfo>
    capabilityInfos(std::optional<uint16_t> productID, const std::map<uint16_t, uint8_t>& features, bool authoritative);
    // Every feature the device table expects of the product, "expected"; empty for an unknown one.
    static std::vector<DeviceCapabilityInfo> expectedCapabilityInfos(std::optional<uint16_t> productID);
    // A fresh probe merged into a stored list. An authoritative one first marks everything stored
    // "unavailable"; a non-authoritative one only overrides a stored entry with "available".
    static std::vector<DeviceCapabilityInfo> mergeCapabilityInfos(const std::vector<DeviceCapabilityInfo>& stored,
                                                                  const std::vector<DeviceCapabilityInfo>& fresh,
                                                                  bool authoritative);
    // A receiver node offers the root feature only.
    static std::vector<DeviceCapabilityInfo> receiverNodeCapabilities();
};

} // namespace korvel

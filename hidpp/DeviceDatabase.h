#pragma once

#include "hidpp/DeviceDescriptor.h"
#include "hidpp/DeviceDescriptorMatch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvel {

// The known mouse and receiver models by product id and by name. Tables are built once on
// first use (thread-safe) and never change.
struct DeviceDatabase {
    static const std::set<uint16_t>& mxFeatureSet();
    static const std::set<uint16_t>& gproFeatureSet();
    static const std::set<uint16_t>& receiverFeatureSet();
    // 14 rows keyed by product id.
    static const std::map<uint16_t, DeviceDescriptor>& descriptors();
    // Keyed by normalised name; one row, "g502 lightspeed".
    static const std::map<std::string, DeviceDescriptor>& nameAliases();

    static std::optional<DeviceDescriptor> descriptor(uint16_t productID);
    // Exactly one table row with the same normalised name wins, else the alias table, else none.
    static std::optional<DeviceDescriptorMatch> match(std::string_view deviceName);
    // Trimmed, runs of white space collapsed to one blank, lower-cased.
    static std::string normalizedName(std::string_view name);
};

} // namespace korvel

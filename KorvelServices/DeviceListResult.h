#pragma once

#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace korvel {

// The device inventory snapshot: the flat list and the graph, taken together.
struct DeviceListResult {
    std::vector<DeviceInfo> devices;
    std::optional<DeviceGraphResult> graph;

    nlohmann::json toJSON() const;
    // Throws RecordDecodingError.
    static DeviceListResult fromJSON(const nlohmann::json& json);

    bool operator==(const DeviceListResult&) const = default;
};

} // namespace korvel

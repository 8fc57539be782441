#pragma once

#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureSetEntry.h"

#include <optional>

namespace korvel {

// The feature-set feature 0x0001. Its requests are built with the plain parameterless and
// one-parameter builders (DPI::makeGetSensorCountRequest, DeviceName::makeGetNameChunkRequest).
struct FeatureSet {
    // None for an error or fewer than 2 parameter bytes; featureType = params[2] when present, else 0.
    static std::optional<FeatureSetEntry> parseFeatureEntry(const FAPResponse& response);
};

} // namespace korvel

/*
 * Decodes one feature-set entry reply; the feature id arrives big-endian, so params 0x1B, 0x04
 * give 0x1B04.
 */
#include "hidpp/FeatureSet.h"

namespace korvel {

std::optional<FeatureSetEntry> FeatureSet::parseFeatureEntry(const FAPResponse& response) {
    const auto& p = response.params;
    if (response.isError || p.size() < 2) return std::nullopt;
    FeatureSetEntry entry;
    entry.featureID = static_cast<uint16_t>(p[0] << 8 | p[1]);
    entry.featureType = p.size() > 2 ? p[2] : 0;
    return entry;
}

} // namespace korvel

#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace korvel {

// One receiver feature-recovery attempt: the target and its feature cache as they were before the
// probe. A changed target or cache is a new attempt.
struct ReceiverFeatureRecoverySignature {
    uint16_t productID = 0;
    uint8_t deviceIndex = 0;
    std::vector<uint32_t> cachedFeatures; // (feature id << 8) | feature index, ascending

    static ReceiverFeatureRecoverySignature make(uint16_t productID, uint8_t deviceIndex,
                                                 const std::map<uint16_t, uint8_t>& featureIndexCache);

    bool operator==(const ReceiverFeatureRecoverySignature&) const = default;
};

} // namespace korvel

/*
 * Builds the root feature's get-feature request and reads the device's feature index from its
 * reply.
 */
#include "hidpp/FeatureIndexHelper.h"

#include "hidpp/FAPRequest.h"

namespace korvel {

std::vector<uint8_t> FeatureIndexHelper::makeGetFeatureRequest(uint8_t deviceIndex, uint16_t featureID) {
    // The feature id is sent big-endian, so 0x2201 becomes the parameters 0x22, 0x01.
    return FAPRequest::build(deviceIndex, 0x00, 0, 1,
                             {static_cast<uint8_t>(featureID >> 8), static_cast<uint8_t>(featureID & 0xFF)});
}

std::optional<uint8_t> FeatureIndexHelper::parseFeatureIndex(const FAPResponse& response) {
    if (response.isError || response.params.empty() || response.params[0] == 0) return std::nullopt;
    return response.params[0];
}

} // namespace korvel

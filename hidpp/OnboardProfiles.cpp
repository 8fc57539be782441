/*
 * Builds the onboard-profile mode requests, set as function 1 and get as function 2, and reads the
 * mode back from a reply.
 */
#include "hidpp/OnboardProfiles.h"

#include "hidpp/FAPRequest.h"

namespace korvel {

std::vector<uint8_t> OnboardProfiles::makeSetModeRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                         OnboardProfileMode mode) {
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1, {rawValue(mode)});
}

std::vector<uint8_t> OnboardProfiles::makeGetModeRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 2, 1);
}

std::optional<OnboardProfileMode> OnboardProfiles::parseMode(const FAPResponse& response) {
    if (response.isError || response.params.empty()) return std::nullopt;
    // An unrecognised mode byte such as 0 or 3 gives none rather than a default mode.
    return onboardProfileModeFromRawValue(response.params[0]);
}

} // namespace korvel

#include "hidpp/Battery.h"

#include "hidpp/FAPRequest.h"

namespace korvel {

std::vector<uint8_t> Battery::makeGetStatusRequest(uint8_t deviceIndex, uint8_t featureIndex) {
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1);
}

std::optional<Battery::Status> Battery::parseStatus(const FAPResponse& response) {
    const auto& p = response.params;
    if (response.isError || p.size() < 3 || p[0] > 100) return std::nullopt;
    auto status = batteryStatusFromRawValue(p[2]);
    if (!status) return std::nullopt;
    return Status{p[0], *status};
}

} // namespace korvel

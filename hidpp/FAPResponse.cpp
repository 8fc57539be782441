/*
 * Decodes raw HID++ 2.0 long reports into FAPResponse values. Further overloads add a device-index
 * check and, before that, a HID++ 1.0 error check. The checked overload tries the 1.0 error form
 * first and throws it. As a result, 1.0 failures reach callers as exceptions, while 2.0 errors
 * come back as replies with isError set.
 */
#include "hidpp/FAPResponse.h"

#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPPConstants.h"

namespace korvel {

std::optional<FAPResponse> FAPResponse::parse(std::span<const uint8_t> report) {
    if (report.size() < 4 || report[0] != HIDPPConstants::longReportID) return std::nullopt;
    FAPResponse response;
    response.deviceIndex = report[1];
    response.featureIndex = report[2];
    response.functionID = static_cast<uint8_t>(report[3] >> 4);
    response.softwareID = static_cast<uint8_t>(report[3] & 0x0F);
    response.params.assign(report.begin() + 4, report.end());
    // Feature index 0xFF marks a 2.0 error; when such a reply is shorter than 6 bytes, errorCode
    // stays empty.
    response.isError = report[2] == 0xFF;
    if (response.isError && report.size() >= 6) response.errorCode = report[5];
    return response;
}

std::optional<FAPResponse> FAPResponse::parse(std::span<const uint8_t> report, uint8_t deviceIndex) {
    auto response = parse(report);
    if (!response || response->deviceIndex != deviceIndex) return std::nullopt;
    return response;
}

std::optional<FAPResponse> FAPResponse::parseCheckingHIDPP10Error(std::span<const uint8_t> report,
                                                                  uint8_t deviceIndex) {
    // The 1.0 test has to run first, because a 0x10 report would make parse return none and the
    // error would be lost.
    if (auto error = HIDPP10ErrorResponse::parse(report, deviceIndex)) throw *error;
    return parse(report, deviceIndex);
}

std::optional<std::vector<uint8_t>> FAPResponse::successParams() const {
    if (isError) return std::nullopt;
    return params;
}

} // namespace korvel

/*
 * Encodes HID++ 1.0 register reads and writes and matches their replies. Get and set share one
 * request builder and one reply parser. The register value is first turned into a request id: its
 * high byte is the sub id (0x81 for get or 0x80 for set, plus 0x02 for a long register) and its
 * low byte is the address. For example, receiverInfo 0x02B5 read with get gives 0x83B5. A reply is
 * accepted only when it echoes that sub id and address, either directly or inside a 0x8F error
 * reply.
 */
#include "hidpp/HIDPP10Register.h"

#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

std::vector<uint8_t> HIDPP10Register::request(uint16_t requestID, uint8_t deviceIndex,
                                              std::span<const uint8_t> params) {
    // Four or more parameters switch to the long form; 3 parameters give a 7-byte short report, 5
    // give a 20-byte long one.
    const bool isLong = params.size() >= 4;
    std::vector<uint8_t> report(isLong ? HIDPPConstants::longReportLength : 7, 0);
    report[0] = isLong ? HIDPPConstants::longReportID : shortReportID;
    report[1] = deviceIndex;
    report[2] = static_cast<uint8_t>(requestID >> 8);
    report[3] = static_cast<uint8_t>(requestID & 0xFF);
    // Parameter room is the report length less the 4 header bytes, which is 3 in short form and 16
    // in long form.
    const size_t count = std::min(params.size(), report.size() - 4);
    std::copy_n(params.begin(), count, report.begin() + 4);
    return report;
}

std::vector<uint8_t> HIDPP10Register::makeGetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                                     std::span<const uint8_t> params) {
    return request(getRequestID(registerValue), deviceIndex, params);
}

std::vector<uint8_t> HIDPP10Register::makeSetRequest(uint16_t registerValue, uint8_t deviceIndex,
                                                     std::span<const uint8_t> params) {
    return request(setRequestID(registerValue), deviceIndex, params);
}

std::optional<HIDPP10Register::Response> HIDPP10Register::parseResponse(std::span<const uint8_t> report,
                                                                        uint8_t deviceIndex, uint16_t requestID) {
    if (report.size() < 4) return std::nullopt;
    if (report[0] != shortReportID && report[0] != HIDPPConstants::longReportID) return std::nullopt;
    // Either the index or its complement passes; for index 0xFF the complement is 0x00.
    if (report[1] != deviceIndex && report[1] != static_cast<uint8_t>(deviceIndex ^ 0xFF)) return std::nullopt;
    const auto subID = static_cast<uint8_t>(requestID >> 8);
    const auto address = static_cast<uint8_t>(requestID & 0xFF);
    Response response;
    response.deviceIndex = report[1];
    response.requestID = requestID;
    // An error reply repeats the failed sub id and address in bytes 3 and 4, so it counts only
    // when both match this request; its payload stays empty.
    if (report[2] == HIDPP10ErrorResponse::Code::errorSubID) {
        if (report.size() < 6 || report[3] != subID || report[4] != address) return std::nullopt;
        response.errorCode = report[5];
        return response;
    }
    if (report[2] != subID || report[3] != address) return std::nullopt;
    // The payload is every byte after the 4-byte header, including any zero padding the report
    // carries.
    response.payload.assign(report.begin() + 4, report.end());
    return response;
}

std::optional<HIDPP10Register::Response>
HIDPP10Register::parseGetResponse(std::span<const uint8_t> report, uint8_t deviceIndex, uint16_t registerValue) {
    return parseResponse(report, deviceIndex, getRequestID(registerValue));
}

std::optional<HIDPP10Register::Response>
HIDPP10Register::parseSetResponse(std::span<const uint8_t> report, uint8_t deviceIndex, uint16_t registerValue) {
    return parseResponse(report, deviceIndex, setRequestID(registerValue));
}

} // namespace korvel

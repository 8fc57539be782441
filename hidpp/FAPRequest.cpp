/*
 * Encodes HID++ 2.0 long requests into the fixed 20-byte wire form that the other request builders
 * share.
 */
#include "hidpp/FAPRequest.h"

#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

std::vector<uint8_t> FAPRequest::build(uint8_t deviceIndex, uint8_t featureIndex, uint8_t functionID,
                                       uint8_t softwareID, std::span<const uint8_t> params) {
    std::vector<uint8_t> report(HIDPPConstants::longReportLength, 0);
    report[0] = HIDPPConstants::longReportID;
    report[1] = deviceIndex;
    report[2] = featureIndex;
    // The function id fills the high nibble and the software id the low one; function 1 with
    // software id 1 gives 0x11. Function ids above 15 lose their upper bits to the & 0xFF.
    report[3] = static_cast<uint8_t>(((functionID << 4) | (softwareID & 0x0F)) & 0xFF);
    const size_t count = std::min(params.size(), static_cast<size_t>(HIDPPConstants::longReportParameterCount));
    std::copy_n(params.begin(), count, report.begin() + 4);
    return report;
}

} // namespace korvel

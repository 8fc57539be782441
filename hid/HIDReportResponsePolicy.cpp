/*
 * Decides whether an input report answers the pending request. The request's report id selects
 * short or long matching, then the device index and the echoed request bytes 2 and 3 are compared.
 * Error replies carry those echoed bytes one position later.
 */
#include "hid/HIDReportResponsePolicy.h"

namespace korvel::HIDReportResponsePolicy {

namespace {
constexpr uint8_t shortReportID = 0x10;
constexpr uint8_t longReportID = 0x11;
constexpr uint8_t hidpp10ErrorSubID = 0x8F;
constexpr uint8_t hidpp20ErrorMarker = 0xFF;
constexpr uint8_t receiverIndex = 0xFF;
constexpr uint8_t setLongRegister = 0x82;
constexpr uint8_t getLongRegister = 0x83;

// Each takes the request first and the reply second, both at least 4 bytes long.
bool matchesShortRequest(std::span<const uint8_t> request, std::span<const uint8_t> response);
bool matchesLongRequest(std::span<const uint8_t> request, std::span<const uint8_t> response);
bool matchesHIDPP10Error(std::span<const uint8_t> request, std::span<const uint8_t> response);

} // namespace

bool matches(const std::optional<std::vector<uint8_t>>& request, std::span<const uint8_t> response,
             bool acceptsHIDPP10ErrorForLongRequest) {
    // Both sides need a four-byte header, and an absent request never matches.
    if (!request || request->size() < 4 || response.size() < 4) return false;
    const std::span<const uint8_t> sent(*request);
    if (sent[0] == shortReportID) return matchesShortRequest(sent, response);
    if (sent[0] == longReportID) {
        // A long register request to the receiver is HID++ 1.0: receivers acknowledge it with a
        // short report, as they do a short one.
        if (sent[1] == receiverIndex && (sent[2] == setLongRegister || sent[2] == getLongRegister)) {
            return matchesShortRequest(sent, response);
        }
        // A reply that is not short goes to long matching. A short reply to a long request counts
        // only as a HID++ 1.0 error, and only when the caller allows that.
        if (response[0] != shortReportID) return matchesLongRequest(sent, response);
        return acceptsHIDPP10ErrorForLongRequest && matchesHIDPP10Error(sent, response);
    }
    return false;
}

namespace {

bool matchesShortRequest(std::span<const uint8_t> request, std::span<const uint8_t> response) {
    if (response[0] != shortReportID && response[0] != longReportID) return false;
    // The device index may come back as sent or with every bit inverted, for example 0x01 or 0xFE.
    if (response[1] != request[1] && response[1] != static_cast<uint8_t>(request[1] ^ 0xFF)) return false;
    // An error reply shifts the echoed request bytes to positions 3 and 4, so it must be at least
    // six bytes long.
    if (response[2] == hidpp10ErrorSubID) {
        return response.size() >= 6 && response[3] == request[2] && response[4] == request[3];
    }
    return response[2] == request[2] && response[3] == request[3];
}

bool matchesLongRequest(std::span<const uint8_t> request, std::span<const uint8_t> response) {
    if (response[0] != longReportID || response[1] != request[1]) return false;
    // The HID++ 2.0 error marker likewise moves the echoed bytes one position later.
    if (response[2] == hidpp20ErrorMarker) {
        return response.size() >= 6 && response[3] == request[2] && response[4] == request[3];
    }
    return response[2] == request[2] && response[3] == request[3];
}

bool matchesHIDPP10Error(std::span<const uint8_t> request, std::span<const uint8_t> response) {
    // A short error from index 0xFF never answers a long request, and the index must otherwise
    // match exactly rather than inverted.
    return response.size() >= 6 && response[1] != 0xFF && response[1] == request[1] &&
           response[2] == hidpp10ErrorSubID && response[3] == request[2] && response[4] == request[3];
}

} // namespace

} // namespace korvel::HIDReportResponsePolicy

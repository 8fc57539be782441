/*
 * Builds the request for one name chunk and decodes the name-length and name-chunk replies; the
 * parsers report failure as none rather than throwing.
 */
#include "hidpp/DeviceName.h"

#include "hidpp/FAPRequest.h"

#include <algorithm>

namespace korvel {

std::vector<uint8_t> DeviceName::makeGetNameChunkRequest(uint8_t deviceIndex, uint8_t featureIndex, uint8_t charIndex) {
    // Function id 1 and software id 1 give byte 3 the value 0x11; the character index is the only
    // parameter.
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1, {charIndex});
}

std::optional<uint8_t> DeviceName::parseNameLength(const FAPResponse& response) {
    if (response.isError || response.params.empty()) return std::nullopt;
    return response.params[0];
}

std::optional<std::string> DeviceName::parseNameChunk(const FAPResponse& response, int maxLength) {
    if (response.isError) return std::nullopt;
    const auto& p = response.params;
    // A zero or negative maxLength makes n at most 0, so the loop never runs and the result is the
    // empty text.
    const long n = std::min<long>(static_cast<long>(p.size()), maxLength);
    std::string text;
    for (long i = 0; i < n && p[static_cast<size_t>(i)] != 0; ++i) {
        const uint8_t byte = p[static_cast<size_t>(i)];
        // One non-ASCII byte rejects the whole chunk; it is not skipped or replaced.
        if (byte >= 0x80) return std::nullopt;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

} // namespace korvel

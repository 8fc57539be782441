#pragma once

#include "hidpp/FAPResponse.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Report-rate features 0x8060 (report interval) and 0x8061 (extended rate index).
struct PollingRate {
    // A supported-rate mask and its rates in Hz.
    struct RateList {
        uint16_t mask = 0;
        std::vector<int> rates;
        bool operator==(const RateList&) const = default;
    };

    // Function 0 without parameters (byte 3 0x01); also the SmartShift state read of 0x2110.
    static std::vector<uint8_t> makeGetReportRateListRequest(uint8_t deviceIndex, uint8_t featureIndex);
    // Function 1 without parameters (byte 3 0x11); also the high-resolution wheel read of 0x2121.
    static std::vector<uint8_t> makeGetReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex);
    // Function 2 (byte 3 0x21) with the interval in ms (or, legacy, the row's place 0 to 3); none when the
    // rate is not a row or its (corrected) mask bit is clear.
    static std::optional<std::vector<uint8_t>> makeSetReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                                        int hz, uint16_t supportedMask,
                                                                        bool legacyEncoding = false);
    // 0x8061 function 1 (byte 3 0x11), function 2 (0x21), function 3 (0x31) with the rate index.
    static std::vector<uint8_t> makeGetExtendedReportRateListRequest(uint8_t deviceIndex, uint8_t featureIndex);
    static std::vector<uint8_t> makeGetExtendedReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex);
    static std::optional<std::vector<uint8_t>>
    makeSetExtendedReportRateRequest(uint8_t deviceIndex, uint8_t featureIndex, int hz, uint16_t supportedMask);

    // 0x8060: mask = the whole p[0], rates 1000, 500, 250, 125 order; none on error or no rate.
    static std::optional<RateList> parseReportRateList(const FAPResponse& response);
    static std::optional<RateList> parseReportRateList(std::span<const uint8_t> params, bool isError);
    static std::optional<int> parseReportRateHz(const FAPResponse& response, uint16_t supportedMask);
    // 0x8061: mask = low seven bits of p[1] (of p[0] with one byte), rates ascending; none on error or no rate.
    static std::optional<RateList> parseExtendedReportRateList(const FAPResponse& response);
    static std::optional<RateList> parseExtendedReportRateList(std::span<const uint8_t> params, bool isError);
    static std::optional<int> parseExtendedReportRateHz(const FAPResponse& response, uint16_t supportedMask);
};

} // namespace korvel

#pragma once

#include "hidpp/FAPResponse.h"
#include "hidpp/HiResWheelState.h"
#include "hidpp/SmartShiftMode.h"
#include "hidpp/SmartShiftState.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Scroll wheel: SmartShift 0x2110 and the high-resolution wheel 0x2121. The state reads
// use PollingRate::makeGetReportRateListRequest (0x2110 function 0) and
// PollingRate::makeGetReportRateRequest (0x2121 function 1).
struct WheelMode {
    // 0x2110 function 1 (byte 3 0x11): freeSpin [0x01, 0x00], smartShift [0x02, t] with t the
    // threshold clamped to 1...49 (20 when absent), ratcheted [0x02, 0xFF].
    static std::vector<uint8_t> makeSetSmartShiftRequest(uint8_t deviceIndex, uint8_t featureIndex, SmartShiftMode mode,
                                                         std::optional<int> threshold);
    // 0x2121 function 2 (byte 3 0x21): targetEnabled bit 0, highResolutionEnabled bit 1, inverted bit 2.
    static std::vector<uint8_t> makeSetHiResWheelModeRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                             const HiResWheelState& state);

    // None on error or fewer than 2 bytes; p[0] = 1 free spin; p[1] <= 49 SmartShift (at least 1); else
    // ratcheted with threshold 50.
    static std::optional<SmartShiftState> parseSmartShiftState(const FAPResponse& response);
    static std::optional<SmartShiftState> parseSmartShiftState(std::span<const uint8_t> params, bool isError);
    // None on error or no parameters; bits 0, 1, 2 of p[0].
    static std::optional<HiResWheelState> parseHiResWheelState(const FAPResponse& response);
    static std::optional<HiResWheelState> parseHiResWheelState(std::span<const uint8_t> params, bool isError);
};

} // namespace korvel

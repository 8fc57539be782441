/*
 * Builds SmartShift and high-resolution wheel set requests and parses their state replies. Each
 * parser's FAPResponse form forwards the parameters and error flag to its span form.
 */
#include "hidpp/WheelMode.h"

#include "hidpp/FAPRequest.h"

#include <algorithm>

namespace korvel {

std::vector<uint8_t> WheelMode::makeSetSmartShiftRequest(uint8_t deviceIndex, uint8_t featureIndex, SmartShiftMode mode,
                                                         std::optional<int> threshold) {
    // A wheel-mode byte of 0 means "keep the current mode": SmartShift and ratcheted write mode 2
    // (ratchet) explicitly, or a wheel in free spin would never leave it.
    uint8_t wheelMode = 0x02;
    // 0xFF is the ratcheted value: smartShift replaces it with the threshold and freeSpin with 0.
    uint8_t autoDisengage = 0xFF;
    switch (mode) {
    case SmartShiftMode::freeSpin:
        wheelMode = 0x01;
        autoDisengage = 0x00;
        break;
    case SmartShiftMode::smartShift:
        // Clamping to 49 keeps a written threshold inside the range that parseSmartShiftState
        // reads back as SmartShift: 60 becomes 49, 0 becomes 1, none becomes 20.
        autoDisengage = static_cast<uint8_t>(threshold ? std::clamp(*threshold, 1, 49) : 20);
        break;
    case SmartShiftMode::ratcheted: break;
    }
    return FAPRequest::build(deviceIndex, featureIndex, 1, 1, {wheelMode, autoDisengage});
}

std::vector<uint8_t> WheelMode::makeSetHiResWheelModeRequest(uint8_t deviceIndex, uint8_t featureIndex,
                                                             const HiResWheelState& state) {
    // Example: targetEnabled and inverted with high resolution off gives 0x05.
    const auto modeByte = static_cast<uint8_t>((state.targetEnabled ? 0x01 : 0) |
                                               (state.highResolutionEnabled ? 0x02 : 0) | (state.inverted ? 0x04 : 0));
    return FAPRequest::build(deviceIndex, featureIndex, 2, 1, {modeByte});
}

std::optional<SmartShiftState> WheelMode::parseSmartShiftState(const FAPResponse& response) {
    return parseSmartShiftState(response.params, response.isError);
}

std::optional<SmartShiftState> WheelMode::parseSmartShiftState(std::span<const uint8_t> p, bool isError) {
    if (isError || p.size() < 2) return std::nullopt;
    // Wheel-mode byte 1 means free spin whatever the threshold byte holds.
    if (p[0] == 1) return SmartShiftState{SmartShiftMode::freeSpin, std::nullopt};
    // Example: [2, 0] reads as SmartShift 1, [2, 30] as SmartShift 30, and [2, 0xFF] as ratcheted
    // with threshold 50.
    if (p[1] <= 49) return SmartShiftState{SmartShiftMode::smartShift, std::max<int>(p[1], 1)};
    return SmartShiftState{SmartShiftMode::ratcheted, 50};
}

std::optional<HiResWheelState> WheelMode::parseHiResWheelState(const FAPResponse& response) {
    return parseHiResWheelState(response.params, response.isError);
}

std::optional<HiResWheelState> WheelMode::parseHiResWheelState(std::span<const uint8_t> p, bool isError) {
    if (isError || p.empty()) return std::nullopt;
    // Bits above bit 2 are ignored.
    return HiResWheelState{(p[0] & 0x01) != 0, (p[0] & 0x02) != 0, (p[0] & 0x04) != 0};
}

} // namespace korvel

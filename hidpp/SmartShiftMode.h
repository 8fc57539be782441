/*
 * Lists the three wheel ratchet modes, an array of all of them in declaration order, and the
 * printable name of each.
 */
#pragma once

#include <array>
#include <string_view>

namespace korvel {

// The wheel's ratchet mode; no raw values.
enum class SmartShiftMode {
    freeSpin,
    smartShift,
    ratcheted,
};

inline constexpr std::array<SmartShiftMode, 3> smartShiftModeAllCases = {
    SmartShiftMode::freeSpin, SmartShiftMode::smartShift, SmartShiftMode::ratcheted};

constexpr std::string_view caseName(SmartShiftMode mode) {
    switch (mode) {
    case SmartShiftMode::freeSpin: return "freeSpin";
    case SmartShiftMode::smartShift: return "smartShift";
    case SmartShiftMode::ratcheted: return "ratcheted";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

} // namespace korvel

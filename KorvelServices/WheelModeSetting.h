#pragma once

#include "hidpp/SmartShiftMode.h"

#include <array>
#include <optional>
#include <string_view>

namespace korvel {

// The wheel mode the application shows and asks for; each case stands for the SmartShiftMode case
// of the same name. Its raw text is its identity and its JSON form.
enum class WheelModeSetting {
    freeSpin,
    smartShift,
    ratcheted,
};

inline constexpr std::array<WheelModeSetting, 3> wheelModeSettingAllCases = {
    WheelModeSetting::freeSpin, WheelModeSetting::smartShift, WheelModeSetting::ratcheted};

constexpr std::string_view rawValue(WheelModeSetting mode) {
    switch (mode) {
    case WheelModeSetting::freeSpin: return "freeSpin";
    case WheelModeSetting::smartShift: return "smartShift";
    case WheelModeSetting::ratcheted: return "ratcheted";
    }
    return "";
}

// Exactly one of the three raw texts (case matters, no trimming); none for anything else.
constexpr std::optional<WheelModeSetting> wheelModeSettingFromRawValue(std::string_view raw) {
    for (const auto mode : wheelModeSettingAllCases) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

constexpr WheelModeSetting wheelModeSetting(SmartShiftMode mode) {
    switch (mode) {
    case SmartShiftMode::freeSpin: return WheelModeSetting::freeSpin;
    case SmartShiftMode::smartShift: return WheelModeSetting::smartShift;
    case SmartShiftMode::ratcheted: return WheelModeSetting::ratcheted;
    }
    return WheelModeSetting::freeSpin;
}

constexpr SmartShiftMode smartShiftMode(WheelModeSetting mode) {
    switch (mode) {
    case WheelModeSetting::freeSpin: return SmartShiftMode::freeSpin;
    case WheelModeSetting::smartShift: return SmartShiftMode::smartShift;
    case WheelModeSetting::ratcheted: return SmartShiftMode::ratcheted;
    }
    return SmartShiftMode::freeSpin;
}

} // namespace korvel

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

// How far the pointer must travel while a gesture button is held. The raw text is the case name,
// the identifier and the stored preference.
enum class GestureDistance {
    short_,
    medium,
    long_,
};

inline constexpr std::array<GestureDistance, 3> gestureDistanceAllCases = {
    GestureDistance::short_, GestureDistance::medium, GestureDistance::long_};

std::string_view rawValue(GestureDistance distance);
std::string_view displayName(GestureDistance distance);
// In pointer points, on Linux relative motion counts at 1000 counts per inch: 40, 80 or 160.
double threshold(GestureDistance distance);
// Turns a relative motion delta of a mouse at `dpi` into counts at 1000 per inch, so a threshold
// means the same travel at every resolution (libinput normalises the same way). An unknown or
// non-positive resolution is taken as 1000.
double normalizedPointerTravel(double counts, std::optional<int64_t> dpi);
std::optional<GestureDistance> gestureDistanceFromRawValue(std::string_view raw);

// The four directions of a gesture; the raw text is the case name and the identifier.
enum class GestureDirection {
    up,
    down,
    left,
    right,
};

inline constexpr std::array<GestureDirection, 4> gestureDirectionAllCases = {
    GestureDirection::up, GestureDirection::down, GestureDirection::left, GestureDirection::right};

std::string_view rawValue(GestureDirection direction);
std::string_view displayName(GestureDirection direction);
std::optional<GestureDirection> gestureDirectionFromRawValue(std::string_view raw);

} // namespace korvel

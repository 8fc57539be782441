/*
 * Converts gesture distances and directions to and from their stored raw text, and gives their
 * display names. Distances also give a travel threshold, and a pointer delta is scaled to 1000
 * counts per inch. Each parser tries every case's raw text in turn, so the switches and the
 * parsers must stay in step.
 */
#include "Korvel/profiles/GestureDistance.h"

namespace korvel {

std::string_view rawValue(GestureDistance distance) {
    switch (distance) {
    case GestureDistance::short_: return "short";
    case GestureDistance::medium: return "medium";
    case GestureDistance::long_: return "long";
    }
    // Reached only for a value outside the three cases, such as an integer cast to the
    // enumeration. The empty text it returns matches no case when parsed back.
    return "";
}

std::string_view displayName(GestureDistance distance) {
    switch (distance) {
    case GestureDistance::short_: return "Short";
    case GestureDistance::medium: return "Medium";
    case GestureDistance::long_: return "Long";
    }
    return "";
}

double threshold(GestureDistance distance) {
    switch (distance) {
    case GestureDistance::short_: return 40;
    case GestureDistance::medium: return 80;
    case GestureDistance::long_: return 160;
    }
    // A value outside the cases gets the medium threshold.
    return 80;
}

double normalizedPointerTravel(double counts, std::optional<int64_t> dpi) {
    constexpr double gestureCountsPerInch = 1000;
    // 50 counts at 2000 dpi become 50 × 1000 / 2000 = 25, and at 500 dpi they become 100. With no
    // dpi, or one of 0 or below, the counts pass through unchanged, as they would at 1000.
    if (!dpi || *dpi <= 0) return counts;
    return counts * gestureCountsPerInch / static_cast<double>(*dpi);
}

std::optional<GestureDistance> gestureDistanceFromRawValue(std::string_view raw) {
    // The comparison is exact and case-sensitive: "short" parses, while "Short" (the display name)
    // and " short" give none.
    for (const auto distance : gestureDistanceAllCases) {
        if (rawValue(distance) == raw) return distance;
    }
    return std::nullopt;
}

std::string_view rawValue(GestureDirection direction) {
    switch (direction) {
    case GestureDirection::up: return "up";
    case GestureDirection::down: return "down";
    case GestureDirection::left: return "left";
    case GestureDirection::right: return "right";
    }
    return "";
}

std::string_view displayName(GestureDirection direction) {
    switch (direction) {
    case GestureDirection::up: return "Up";
    case GestureDirection::down: return "Down";
    case GestureDirection::left: return "Left";
    case GestureDirection::right: return "Right";
    }
    return "";
}

std::optional<GestureDirection> gestureDirectionFromRawValue(std::string_view raw) {
    for (const auto direction : gestureDirectionAllCases) {
        if (rawValue(direction) == raw) return direction;
    }
    return std::nullopt;
}

} // namespace korvel

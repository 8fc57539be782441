#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// ISO 8601 dates in UTC, "2026-12-12T14:03:05Z".
struct ISO8601Date {
    using TimePoint = std::chrono::system_clock::time_point;

    // Whole seconds; a fraction is dropped (rounded toward the earlier second).
    static std::string format(TimePoint time);
    // As format, plus up to nine fraction digits when the time is not on a whole second, so the
    // text reads back to the same instant.
    static std::string formatWithFractionalSeconds(TimePoint time);
    // "YYYY-MM-DDTHH:MM:SSZ" with an optional fraction of one to nine digits; none for anything else,
    // including impossible dates such as February 30.
    static std::optional<TimePoint> parse(std::string_view text);
};

} // namespace korvel

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// ISO 8601 dates in UTC, "2026-12-12T14:03:05Z".
struct ISO8601Date {
    using TimePoint = std::chrono::system_clock::time_point;

    // The clock counts 64-bit nanoseconds around 1970, so it holds exactly the instants from
    // `earliest` to `latest`.
    static constexpr std::string_view earliest = "1677-09-21T00:12:43.145224192Z";
    static constexpr std::string_view latest = "2262-04-11T23:47:16.854775807Z";

    // Whole seconds; a fraction is dropped (rounded toward the earlier second).
    static std::string format(TimePoint time);
    // As format, plus up to nine fraction digits when the time is not on a whole second, so the
    // text reads back to the same instant.
    static std::string formatWithFractionalSeconds(TimePoint time);
    // "YYYY-MM-DDTHH:MM:SSZ" with an optional fraction of one to nine digits; none for anything else,
    // including impossible dates such as February 30 and dates the clock cannot hold.
    static std::optional<TimePoint> parse(std::string_view text);
};

} // namespace korvel

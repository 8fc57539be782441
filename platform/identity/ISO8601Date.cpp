/*
 * Formats and parses UTC ISO 8601 text for the 64-bit nanosecond system clock. split() and
 * joined() move between a clock value and whole seconds plus nanoseconds without overflowing at
 * the clock's ends. parse() checks the fixed layout and the field ranges, builds the whole seconds
 * through a calendar date, and compares the split result with the clock's split minimum and
 * maximum before joining. The format functions floor to whole seconds and print the calendar date
 * and time, adding trimmed fraction digits when asked.
 */
#include "platform/identity/ISO8601Date.h"

#include <fmt/format.h>

#include <cstdint>
#include <type_traits>

namespace korvel {

namespace {

using namespace std::chrono;

// split and joined count in nanoseconds, so the clock must tick in them.
static_assert(std::is_same_v<ISO8601Date::TimePoint::duration, nanoseconds>);

// An instant as whole seconds since 1970 (rounded down) and the nanoseconds past them. Unlike
// `time - floor<seconds>(time)`, this cannot overflow in the first second after the clock's minimum.
struct SplitTime {
    int64_t seconds;
    int64_t nanoseconds;
    auto operator<=>(const SplitTime&) const = default;
};

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

constexpr SplitTime split(ISO8601Date::TimePoint time) {
    const int64_t count = time.time_since_epoch().count();
    // Integer division truncates toward zero. A count of -1 gives {0, -1}, which the correction
    // below turns into {-1, 999999999}.
    SplitTime parts{count / nanosecondsPerSecond, count % nanosecondsPerSecond};
    if (parts.nanoseconds < 0) {
        parts.seconds -= 1;
        parts.nanoseconds += nanosecondsPerSecond;
    }
    return parts;
}

// These are the bounds that parse checks a result against before joining it.
constexpr SplitTime earliestTime = split(ISO8601Date::TimePoint::min());
constexpr SplitTime latestTime = split(ISO8601Date::TimePoint::max());

// Only for instants from earliestTime to latestTime.
constexpr ISO8601Date::TimePoint joined(SplitTime parts) {
    // Below zero, counting from the next second keeps the product inside 64 bits at the minimum.
    const int64_t count = parts.seconds < 0
                              ? (parts.seconds + 1) * nanosecondsPerSecond + (parts.nanoseconds - nanosecondsPerSecond)
                              : parts.seconds * nanosecondsPerSecond + parts.nanoseconds;
    // At the minimum the parts are {-9223372037, 145224192}. Seconds times 10^9 would pass below
    // the 64-bit minimum, while -9223372036000000000 plus -854775808 lands on it exactly.
    return ISO8601Date::TimePoint(nanoseconds(count));
}

std::string formatSeconds(sys_seconds instant) {
    // floor rounds toward the past, so instants before 1970 still get a non-negative time of day.
    const auto dayStart = floor<days>(instant);
    const year_month_day date(dayStart);
    const hh_mm_ss<seconds> clock(instant - dayStart);
    // The year is zero-padded to four digits.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

// Reads exactly `count` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
    // A run that would pass the end of the text is rejected.
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Nine digits, the most asked for, reach at most 999999999, which fits an int.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

// floor rounds toward the past, so -0.5 s formats as 23:59:59 on the day before 1970-01-01.
std::string ISO8601Date::format(TimePoint time) { return formatSeconds(floor<seconds>(time)) + "Z"; }

std::string ISO8601Date::formatWithFractionalSeconds(TimePoint time) {
    const auto parts = split(time);
    const auto whole = sys_seconds(seconds(parts.seconds));
    const auto fraction = parts.nanoseconds;
    if (fraction == 0) return formatSeconds(whole) + "Z";
    // The fraction is padded to nine digits and trailing zeros are stripped, so 500000000 ns
    // prints ".5".
    auto fractionText = fmt::format("{:09}", fraction);
    while (fractionText.back() == '0') fractionText.pop_back();
    return formatSeconds(whole) + "." + fractionText + "Z";
}

std::optional<ISO8601Date::TimePoint> ISO8601Date::parse(std::string_view text) {
    // Twenty characters is the shortest valid form, "YYYY-MM-DDTHH:MM:SSZ".
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z') {
        return std::nullopt;
    }
    const auto yearValue = digits(text, 0, 4);
    const auto monthValue = digits(text, 5, 2);
    const auto dayValue = digits(text, 8, 2);
    const auto hourValue = digits(text, 11, 2);
    const auto minuteValue = digits(text, 14, 2);
    const auto secondValue = digits(text, 17, 2);
    if (!yearValue || !monthValue || !dayValue || !hourValue || !minuteValue || !secondValue) return std::nullopt;
    // A second of 60 is rejected.
    if (*hourValue > 23 || *minuteValue > 59 || *secondValue > 59) return std::nullopt;
    const year_month_day date{year(*yearValue), month(static_cast<unsigned>(*monthValue)),
                              day(static_cast<unsigned>(*dayValue))};
    // ok() rejects days the month does not have, such as February 30.
    if (!date.ok()) return std::nullopt;

    int64_t fraction = 0;
    // This is the text between the seconds and the final 'Z'.
    const std::string_view rest = text.substr(19, text.size() - 20);
    if (!rest.empty()) {
        // A dot followed by one to nine digits.
        if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
        const auto fractionDigits = digits(rest, 1, rest.size() - 1);
        if (!fractionDigits) return std::nullopt;
        long long scaled = *fractionDigits;
        // Shorter fractions are scaled up to nanoseconds. ".5" has rest size 2, so i runs from 1
        // to 8, giving eight multiplications and 500000000.
        for (std::size_t i = rest.size() - 1; i < 9; ++i) scaled *= 10;
        fraction = scaled;
    }
    // Whole seconds of years 0 to 9999 fit easily; only the nanoseconds can overflow.
    const sys_seconds whole = sys_days(date) + hours(*hourValue) + minutes(*minuteValue) + seconds(*secondValue);
    const SplitTime parts{whole.time_since_epoch().count(), fraction};
    // The defaulted <=> compares seconds first, then nanoseconds.
    if (parts < earliestTime || parts > latestTime) return std::nullopt;
    return joined(parts);
}

} // namespace korvel

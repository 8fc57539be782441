#include "platform/identity/ISO8601Date.h"

#include <fmt/format.h>

namespace korvel {

namespace {

using namespace std::chrono;

std::string formatSeconds(sys_seconds instant) {
    const auto dayStart = floor<days>(instant);
    const year_month_day date(dayStart);
    const hh_mm_ss<seconds> clock(instant - dayStart);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

// Reads exactly `count` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
    if (position + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string ISO8601Date::format(TimePoint time) { return formatSeconds(floor<seconds>(time)) + "Z"; }

std::string ISO8601Date::formatWithFractionalSeconds(TimePoint time) {
    const auto whole = floor<seconds>(time);
    const auto fraction = duration_cast<nanoseconds>(time - whole).count();
    if (fraction == 0) return formatSeconds(whole) + "Z";
    auto fractionText = fmt::format("{:09}", fraction);
    while (fractionText.back() == '0') fractionText.pop_back();
    return formatSeconds(whole) + "." + fractionText + "Z";
}

std::optional<ISO8601Date::TimePoint> ISO8601Date::parse(std::string_view text) {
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
    if (*hourValue > 23 || *minuteValue > 59 || *secondValue > 59) return std::nullopt;
    const year_month_day date{year(*yearValue), month(static_cast<unsigned>(*monthValue)),
                              day(static_cast<unsigned>(*dayValue))};
    if (!date.ok()) return std::nullopt;

    nanoseconds fraction{0};
    const std::string_view rest = text.substr(19, text.size() - 20);
    if (!rest.empty()) {
        if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
        const auto fractionDigits = digits(rest, 1, rest.size() - 1);
        if (!fractionDigits) return std::nullopt;
        long long scaled = *fractionDigits;
        for (std::size_t i = rest.size() - 1; i < 9; ++i) scaled *= 10;
        fraction = nanoseconds(scaled);
    }
    const auto time = sys_days(date) + hours(*hourValue) + minutes(*minuteValue) + seconds(*secondValue) + fraction;
    return time_point_cast<TimePoint::duration>(time);
}

} // namespace korvel

/*
 * Tests ISO8601Date's UTC text form. format() writes whole seconds with a Z suffix. parse()
 * accepts only the strict layout, with an optional fraction of one to nine digits.
 * formatWithFractionalSeconds() output must parse back to the same instant. Valid input is also
 * bounded by TimePoint's range, whose ends are named earliest and latest.
 */
#include "platform/identity/ISO8601Date.h"

#include <gtest/gtest.h>

namespace korvel::iso8601_date_test {
namespace {

using namespace std::chrono;

// Builds a UTC instant by adding hours, minutes and seconds to sys_days of a civil date.
ISO8601Date::TimePoint utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

// Fractions are dropped by rounding down to the earlier second, not toward zero. So 23:59:59.5 on
// the day before the epoch prints as 23:59:59, where truncating toward zero would give
// 1970-01-01T00:00:00Z.
TEST(ISO8601DateTest, FormatsWholeSecondsInUTC) {
    const struct {
        const char* name;
        ISO8601Date::TimePoint time;
        const char* text;
    } cases[] = {
        {"afternoon", utc(2026, 12, 12, 14, 3, 5), "2026-12-12T14:03:05Z"},
        {"epoch", ISO8601Date::TimePoint{}, "1970-01-01T00:00:00Z"},
        {"leap day", utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
        {"fraction dropped", utc(2026, 1, 2, 3, 4, 5) + milliseconds(999), "2026-01-02T03:04:05Z"},
        {"before the epoch", utc(1969, 12, 31, 23, 59, 59) + milliseconds(500), "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ISO8601Date::format(c.time), c.text);
    }
}

TEST(ISO8601DateTest, ParsesOnlyWellFormedDates) {
    const struct {
        const char* name;
        const char* text;
        std::optional<ISO8601Date::TimePoint> time;
    } cases[] = {
        {"whole seconds", "2026-12-12T14:03:05Z", utc(2026, 12, 12, 14, 3, 5)},
        {"milliseconds", "2026-12-12T14:03:05.250Z", utc(2026, 12, 12, 14, 3, 5) + milliseconds(250)},
        {"nanoseconds", "2026-12-12T14:03:05.000000007Z", utc(2026, 12, 12, 14, 3, 5) + nanoseconds(7)},
        {"no zone", "2026-12-12T14:03:05", std::nullopt},
        {"offset instead of Z", "2026-12-12T14:03:05+01:00", std::nullopt},
        {"space instead of T", "2026-12-12 14:03:05Z", std::nullopt},
        {"February 30", "2026-02-30T00:00:00Z", std::nullopt},
        {"month 13", "2026-13-01T00:00:00Z", std::nullopt},
        {"hour 24", "2026-12-12T24:00:00Z", std::nullopt},
        {"empty fraction", "2026-12-12T14:03:05.Z", std::nullopt},
        {"ten fraction digits", "2026-12-12T14:03:05.1234567891Z", std::nullopt},
        {"sign in a field", "2026-+2-12T14:03:05Z", std::nullopt},
        {"empty", "", std::nullopt},
        {"the clock's earliest instant", "1677-09-21T00:12:43.145224192Z", ISO8601Date::TimePoint::min()},
        {"the clock's latest instant", "2262-04-11T23:47:16.854775807Z", ISO8601Date::TimePoint::max()},
        {"a nanosecond before the earliest", "1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"a nanosecond after the latest", "2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"second of the earliest, no fraction", "1677-09-21T00:12:43Z", std::nullopt},
        {"next year after the latest", "2263-01-01T00:00:00Z", std::nullopt},
        {"year 1600", "1600-01-01T00:00:00Z", std::nullopt},
        {"year 9999", "9999-12-31T23:59:59.999999999Z", std::nullopt},
        {"year 0", "0000-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ISO8601Date::parse(c.text), c.time);
    }
}

// Every instant, including both ends of the range, must survive formatting then parsing exactly.
TEST(ISO8601DateTest, FractionalFormReadsBackToTheSameInstant) {
    const ISO8601Date::TimePoint times[] = {
        utc(2026, 12, 12, 14, 3, 5),
        utc(2026, 12, 12, 14, 3, 5) + nanoseconds(123456789),
        utc(2026, 12, 12, 14, 3, 5) + microseconds(10),
        utc(1969, 7, 20, 20, 17, 40) + nanoseconds(1),
        ISO8601Date::TimePoint::min(),
        ISO8601Date::TimePoint::min() + milliseconds(500),
        ISO8601Date::TimePoint::max(),
    };
    for (const auto time : times) {
        const auto text = ISO8601Date::formatWithFractionalSeconds(time);
        SCOPED_TRACE(text);
        EXPECT_EQ(ISO8601Date::parse(text), time);
    }
    // Trailing zero digits of the fraction are dropped, so 250 ms prints as .25.
    EXPECT_EQ(ISO8601Date::formatWithFractionalSeconds(utc(2026, 1, 1, 0, 0, 0) + milliseconds(250)),
              "2026-01-01T00:00:00.25Z");
    EXPECT_EQ(ISO8601Date::formatWithFractionalSeconds(ISO8601Date::TimePoint::min()), ISO8601Date::earliest);
    EXPECT_EQ(ISO8601Date::formatWithFractionalSeconds(ISO8601Date::TimePoint::max()), ISO8601Date::latest);
}

} // namespace
} // namespace korvel::iso8601_date_test

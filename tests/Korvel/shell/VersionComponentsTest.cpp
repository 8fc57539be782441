/*
 * Pins down parseVersionTriple, which accepts only three dot-separated signed 64-bit integers, and
 * versionComponentsExceed, which compares lists of components numerically. Each table row pairs
 * one input with its exact expected result.
 */
#include "Korvel/shell/VersionComponents.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::version_components_test {

using Triple = std::array<int64_t, 3>;

// Each component may carry one sign and leading zeros, and it must fit in int64: INT64_MAX and
// INT64_MIN parse, but one past INT64_MAX fails. Anything else fails the whole text, including
// surrounding spaces, a prefix or suffix, a bare sign, two signs, hex notation and empty
// components.
TEST(VersionComponentsTest, ParsesExactlyThreeIntegers) {
    const struct {
        const char* text;
        std::optional<Triple> expected;
    } cases[] = {
        {"1.2.3", Triple{1, 2, 3}},
        {"+1.2.3", Triple{1, 2, 3}},
        {"0.0.0", Triple{0, 0, 0}},
        {"1.10.0", Triple{1, 10, 0}},
        {"007.08.9", Triple{7, 8, 9}},
        {"-1.+2.-3", Triple{-1, 2, -3}},
        {"9223372036854775807.0.-9223372036854775808", Triple{INT64_MAX, 0, INT64_MIN}},
        {"9223372036854775808.0.0", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.", std::nullopt},
        {".1.2", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"v1.2.3", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {"1.+.3", std::nullopt},
        {"1.-.3", std::nullopt},
        {"1.+-2.3", std::nullopt},
        {"1.0x2.3", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseVersionTriple(c.text), c.expected);
    }
}

// The result is true only when a is strictly greater. Components compare in order as numbers, so
// 10 beats 4, and the first difference decides, so {1,1,9} loses to {1,2} at the second place.
// When one list is a prefix of the other, the longer one is greater; equal lists, empty ones
// included, are not.
TEST(VersionComponentsTest, ComparesComponentsAsNumbersAndLongerEqualPrefixAsGreater) {
    using List = std::vector<int64_t>;
    const struct {
        const char* name;
        List a;
        List b;
        bool expected;
    } cases[] = {
        {"first component larger", {2, 0, 0}, {1, 9, 9}, true},
        {"first component smaller", {1, 9, 9}, {2, 0, 0}, false},
        {"ten exceeds four", {1, 10, 0}, {1, 4, 0}, true},
        {"last component decides", {1, 4, 0}, {1, 3, 9}, true},
        {"equal lists", {1, 2, 3}, {1, 2, 3}, false},
        {"longer with equal prefix", {1, 2, 3}, {1, 2}, true},
        {"shorter with equal prefix", {1, 2}, {1, 2, 3}, false},
        {"longer but smaller earlier", {1, 1, 9}, {1, 2}, false},
        {"empty against empty", {}, {}, false},
        {"negative below zero", {0, -1, 0}, {0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versionComponentsExceed(c.a, c.b), c.expected);
    }
}

} // namespace korvel::version_components_test

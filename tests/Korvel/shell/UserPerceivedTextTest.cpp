/*
 * Checks that UserPerceivedText counts and slices text by user-perceived characters rather than by
 * bytes or code points. Combining marks, joined emoji, flag pairs and CRLF each stay one unit, and
 * leading and trailing return prefixes and suffixes measured in those units.
 */
#include "Korvel/shell/UserPerceivedText.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::user_perceived_text_test {
namespace {

TEST(UserPerceivedTextTest, CountsAndCutsWholeCharacters) {
    const std::string combining = "e\u0301";                                 // e and a combining acute accent
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // joined by zero-width joiners
    const std::string flag = "\U0001F1E9\U0001F1EA";                         // two regional indicators
    const struct {
        const char* name;
        std::string text;
        std::size_t count;
        std::string firstTwo;
        std::string lastTwo;
    } cases[] = {
        {"empty", "", 0, "", ""},
        {"ASCII", "abcd", 4, "ab", "cd"},
        {"two-byte letters", "\u00e9t\u00e9", 3, "\u00e9t", "t\u00e9"},
        {"a combining mark stays with its letter", "a" + combining + "b", 3, "a" + combining, combining + "b"},
        {"an emoji sequence is one", family + "x" + flag, 3, family + "x", "x" + flag},
        {"carriage return and line feed are one", "a\r\nb", 3, "a\r\n", "\r\nb"},
    };
    // Beyond the table, every case also checks the bounds from both sides: a count past the end
    // gives back the whole text, and zero gives an empty string.
    for (const auto& c : cases) {
        const UserPerceivedText text(c.text);
        EXPECT_EQ(text.count(), c.count) << c.name;
        EXPECT_EQ(text.leading(2), c.firstTwo) << c.name;
        EXPECT_EQ(text.trailing(2), c.lastTwo) << c.name;
        EXPECT_EQ(text.leading(99), c.text) << c.name;
        EXPECT_EQ(text.trailing(99), c.text) << c.name;
        EXPECT_EQ(text.leading(0), "") << c.name;
        EXPECT_EQ(text.trailing(0), "") << c.name;
    }
}

TEST(UserPerceivedTextTest, MalformedUTF8IsCountedWithoutLosingBytes) {
    // Only a lower bound on the count is fixed, so how the invalid bytes are grouped is left open.
    // What is required is that slices reassemble the exact input.
    const std::string text = "a\xC3(b\xFF";
    const UserPerceivedText characters(text);
    EXPECT_GE(characters.count(), 3u);
    EXPECT_EQ(std::string(characters.leading(characters.count())), text);
    // Splitting after the first unit and joining it with the rest must restore every byte, the
    // invalid ones included.
    EXPECT_EQ(std::string(characters.leading(1)) + std::string(characters.trailing(characters.count() - 1)), text);
}

} // namespace
} // namespace korvel::user_perceived_text_test

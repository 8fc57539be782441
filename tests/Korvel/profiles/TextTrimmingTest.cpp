/*
 * Checks trimmedWhitespaceAndNewlines on ASCII and Unicode blanks at both ends, keeping inner text
 * and other letters.
 */
#include "Korvel/profiles/TextTrimming.h"

#include <gtest/gtest.h>

namespace korvel::text_trimming_test {
namespace {

// Trimming works on whole UTF-8 characters: multi-byte spaces and separators are removed, but a
// lone lead byte is not a complete blank character and stays.
TEST(TextTrimmingTest, RemovesBlanksAndLineBreaksAtBothEndsOnly) {
    const struct {
        const char* name;
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"plain", "Work", "Work"},
        {"ascii blanks and breaks", " \t\r\n Work \n\v\f", "Work"},
        {"inner blanks kept", "  Deep  Work  ", "Deep  Work"},
        {"only blanks", " \n\t ", ""},
        {"empty", "", ""},
        {"no-break and ideographic spaces", "\u00A0Work\u3000", "Work"},
        {"line and paragraph separators", "\u2028Work\u2029", "Work"},
        {"other letters kept", "\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"a lone byte of a wide blank kept", "\xC2Work", "\xC2Work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmedWhitespaceAndNewlines(c.text), c.trimmed);
    }
}

} // namespace
} // namespace korvel::text_trimming_test

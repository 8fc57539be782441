#pragma once

#include <string>
#include <string_view>

namespace korvel {

// `text` without the white space and line breaks at either end: ASCII blanks and controls
// (tab, line feed, vertical tab, form feed, carriage return) and the Unicode space and line
// separators in UTF-8 (no-break space, the en/em spaces, line and paragraph separators...).
std::string trimmedWhitespaceAndNewlines(std::string_view text);

} // namespace korvel

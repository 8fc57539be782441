#include "Korvel/profiles/TextTrimming.h"

#include <array>

namespace korvel {
namespace {

// Unicode white space and line breaks beyond ASCII, UTF-8 encoded.
constexpr std::array<std::string_view, 18> wideBlanks = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};
constexpr std::string_view ideographicSpace = "\u3000";

bool isASCIIBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Length of the blank that `text` starts with (0 when none).
std::size_t leadingBlank(std::string_view text) {
    if (text.empty()) return 0;
    if (isASCIIBlank(text.front())) return 1;
    for (const auto blank : wideBlanks) {
        if (text.starts_with(blank)) return blank.size();
    }
    return text.starts_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

// Length of the blank that `text` ends with (0 when none).
std::size_t trailingBlank(std::string_view text) {
    if (text.empty()) return 0;
    if (isASCIIBlank(text.back())) return 1;
    for (const auto blank : wideBlanks) {
        if (text.ends_with(blank)) return blank.size();
    }
    return text.ends_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

} // namespace

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    while (const auto length = leadingBlank(text)) text.remove_prefix(length);
    while (const auto length = trailingBlank(text)) text.remove_suffix(length);
    return std::string(text);
}

} // namespace korvel

#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace korvel::detail {

// ASCII white space and newlines.
constexpr bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string trimmedWhitespace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isWhitespace(text[begin])) ++begin;
    while (end > begin && isWhitespace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// "0x%04X" of an id (at least four upper-case hex digits).
inline std::string hex04(unsigned long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%04lX", value);
    return buffer;
}

} // namespace korvel::detail

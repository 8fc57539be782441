/*
 * Decides whether a text is an http or https URL. The text is trimmed, every character is checked,
 * and the scheme before the first ":" is lowercased and compared. The result keeps the trimmed
 * text as it was, including its case.
 */
#include "Korvel/profiles/WebURL.h"

#include "Korvel/profiles/TextTrimming.h"

#include <algorithm>

namespace korvel {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isURLCharacter(char c) {
    static constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=";
    return isLetter(c) || isDigit(c) || others.find(c) != std::string_view::npos;
}

bool parses(std::string_view text) {
    bool seenFragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // For example, "a%2" has size 3; at i = 1 the check 3 >= 3 fails the text, because a
            // second digit is missing.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            // Steps past both hex digits so the loop resumes after the escape.
            i += 2;
        } else if (c == '#') {
            // "#" is also in the allowed set, but this branch runs first, so a second "#" is
            // refused.
            if (seenFragment) return false;
            seenFragment = true;
        } else if (!isURLCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> lowercasedScheme(std::string_view text) {
    const auto colon = text.find(':');
    // There is no scheme when there is no colon, when the colon comes first, or when the first
    // character is not a letter.
    if (colon == std::string_view::npos || colon == 0 || !isLetter(text.front())) return std::nullopt;
    std::string scheme(text.substr(0, colon));
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
    if (!valid) return std::nullopt;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return scheme;
}

} // namespace

std::optional<WebURL> validatedWebURL(std::string_view text) {
    auto trimmed = trimmedWhitespaceAndNewlines(text);
    if (!parses(trimmed)) return std::nullopt;
    const auto scheme = lowercasedScheme(trimmed);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return WebURL{std::move(trimmed)};
}

} // namespace korvel

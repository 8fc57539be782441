#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// A URL that a URL action may open: it parsed, and its scheme is http or https (any case).
struct WebURL {
    std::string absoluteString; // the text as given, without blanks at either end
    bool operator==(const WebURL&) const = default;
};

// The one rule by which URL actions and URL steps are accepted. A text parses when it is made of
// the characters of RFC 3986 (ASCII only; "%" followed by two hexadecimal digits; at most one "#"),
// and has a scheme when it starts with letters, digits, "+", "-" and "." before its first ":",
// the first being a letter.
std::optional<WebURL> validatedWebURL(std::string_view text);

} // namespace korvel

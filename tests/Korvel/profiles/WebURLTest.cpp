/*
 * Table-driven check of validatedWebURL: each case pairs raw text with the absoluteString it must
 * yield, or nullopt where it must be rejected. The cases show ASCII and Unicode blanks around the
 * text being trimmed and the scheme's letter case kept as written. They show only http and https
 * accepted among the schemes tried. Embedded blanks or line breaks, quotes, bad or cut percent
 * escapes, a second fragment marker, non-ASCII hosts and empty or all-blank input are all refused.
 */
#include "Korvel/profiles/WebURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvel::web_url_test {
namespace {

TEST(WebURLTest, AcceptsOnlyParsedHTTPAndHTTPSURLs) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain https", "https://example.com/path?q=1#top", "https://example.com/path?q=1#top"},
        {"blanks and line breaks around", " \t\nhttps://example.com \r\n", "https://example.com"},
        {"Unicode blanks around", "\u00A0https://example.com\u2028", "https://example.com"},
        {"scheme in capitals", "HTTPS://Example.com", "HTTPS://Example.com"},
        {"mixed-case http", "hTTp://example.com:8080/a%20b", "hTTp://example.com:8080/a%20b"},
        {"user, port, brackets", "https://user@[::1]:8443/x", "https://user@[::1]:8443/x"},
        {"ftp", "ftp://example.com", std::nullopt},
        {"mailto", "mailto:someone@example.com", std::nullopt},
        {"file", "file:///etc/passwd", std::nullopt},
        {"javascript", "javascript:alert(1)", std::nullopt},
        {"no scheme", "example.com/path", std::nullopt},
        {"host and port, no scheme", "example.com:443", std::nullopt},
        {"scheme-relative", "//example.com", std::nullopt},
        {"a scheme lookalike", "https-x://example.com", std::nullopt},
        {"blank inside", "https://exa mple.com", std::nullopt},
        {"line break inside", "https://example.com/\nrm", std::nullopt},
        {"quote", "https://example.com/\"", std::nullopt},
        {"bad escape", "https://example.com/%zz", std::nullopt},
        {"cut escape", "https://example.com/%4", std::nullopt},
        {"two fragments", "https://example.com/#a#b", std::nullopt},
        {"non-ASCII", "https://exämple.com", std::nullopt},
        {"empty", "", std::nullopt},
        {"only blanks", " \n ", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since every case runs inside this one test.
        SCOPED_TRACE(c.name);
        const auto url = validatedWebURL(c.text);
        // Reduces an accepted URL to its absoluteString so both outcomes compare against one
        // optional; a URL accepted with altered text fails just as a wrong rejection does.
        EXPECT_EQ(url ? std::optional(url->absoluteString) : std::nullopt, c.expected);
    }
}

} // namespace
} // namespace korvel::web_url_test

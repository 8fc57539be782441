/*
 * Builds a mailto URL for a bug report. The support address is percent-encoded with '@' and '+'
 * kept literal. The subject, a fixed prefix plus the telemetry quality, is cut to at most 120
 * UTF-8 characters and then percent-encoded with nothing extra kept.
 */
#include "Korvel/SupportIssueMail.h"

#include <cstddef>

namespace korvel {

namespace {

// Counted in UTF-8 characters, not bytes, across the whole subject including its prefix.
constexpr std::size_t maximumSubjectCharacters = 120;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Bytes outside the RFC 3986 unreserved set and not in keep become %XX with upper-case hex; a
// space becomes %20, and each byte of a multi-byte character is encoded on its own.
std::string percentEncoded(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (isUnreserved(c) || keep.find(character) != std::string_view::npos) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

// The first `count` characters of UTF-8 text, never cutting one in two.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Continuation bytes (10xxxxxx) are never counted, so the cut lands only before a lead
        // byte. Example: count 1 on "é!" (C3 A9 21) counts C3, skips A9, and returns the first two
        // bytes at '!'.
        const bool continuation = (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (characters == count) return text.substr(0, index);
        ++characters;
    }
    // Text with at most count characters is returned whole.
    return text;
}

} // namespace

std::string makeSupportIssueMailURL(std::string_view supportAddress, std::string_view telemetryQuality) {
    const std::string subject = "[Bug] Device telemetry: " + std::string(telemetryQuality);
    return "mailto:" + percentEncoded(supportAddress, "@+") +
           "?subject=" + percentEncoded(leadingCharacters(subject, maximumSubjectCharacters), "");
}

} // namespace korvel

/*
 * Parses a crash-reporting DSN from left to right: the scheme before "://", the key before the
 * first '@', then the authority and project on either side of the next '/', and finally the host
 * and an optional port. Any part that is empty or holds a character outside its allowed set
 * rejects the whole text. The two formatters rebuild text only from the parsed fields.
 */
#include "KorvelObservability/SentryDSN.h"

#include <algorithm>
#include <cctype>

namespace korvel {

namespace {

// Letters, digits, '-' and '_'; the project id is checked with this same set.
bool isDSNKeyCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; }

// ':' is not a host character because the port is split off before the host is checked.
bool isDSNHostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; }

// Empty text fails, so every part checked this way needs at least one character.
bool allOfDSN(std::string_view text, bool (*predicate)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), predicate);
}

} // namespace

std::optional<SentryDSN> SentryDSN::parse(std::string_view text) {
    SentryDSN dsn;
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    dsn.scheme = std::string(text.substr(0, schemeEnd));
    if (dsn.scheme != "http" && dsn.scheme != "https") return std::nullopt;
    auto rest = text.substr(schemeEnd + 3);

    const auto at = rest.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto key = rest.substr(0, at);
    if (!allOfDSN(key, isDSNKeyCharacter)) return std::nullopt;
    dsn.publicKey = std::string(key);
    rest = rest.substr(at + 1);

    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto authority = rest.substr(0, slash);
    const auto project = rest.substr(slash + 1);
    if (!allOfDSN(project, isDSNKeyCharacter)) return std::nullopt;
    dsn.projectID = std::string(project);

    std::string_view portText;
    // Inside brackets only hex digits, ':' and '.' are allowed; the host keeps the brackets.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto address = authority.substr(1, close - 1);
        const auto isIPv6Character = [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        };
        if (address.empty() || !std::all_of(address.begin(), address.end(), isIPv6Character)) return std::nullopt;
        dsn.host = std::string(authority.substr(0, close + 1));
        const auto after = authority.substr(close + 1);
        // After ']' only nothing, or ':' followed by a port, is accepted.
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            portText = after.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        const auto colon = authority.find(':');
        // With no colon, substr(0, npos) takes the whole authority. Text like "a:b:c" leaves "b:c"
        // as the port, which then fails the digit check.
        const auto host = authority.substr(0, colon);
        if (!allOfDSN(host, isDSNHostCharacter)) return std::nullopt;
        dsn.host = std::string(host);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
    }
    if (!portText.empty()) {
        // Five digits at most keeps the value below 100000, so the unsigned value cannot overflow.
        // "65536" and "0" are rejected by the range check, while "08080" is read as 8080.
        if (portText.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        dsn.port = static_cast<uint16_t>(value);
    }
    return dsn;
}

std::string SentryDSN::envelopeURL() const {
    // The public key is left out here. Because the port is written from the number, a port given
    // with leading zeros is written without them.
    std::string url = scheme + "://" + host;
    if (port) url += ":" + std::to_string(*port);
    return url + "/api/" + projectID + "/envelope/";
}

std::string SentryDSN::text() const {
    std::string result = scheme + "://" + publicKey + "@" + host;
    if (port) result += ":" + std::to_string(*port);
    return result + "/" + projectID;
}

} // namespace korvel

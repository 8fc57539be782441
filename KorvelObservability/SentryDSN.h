#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The credential and endpoint of the crash reporting service:
// <scheme>://<public key>@<host>[:port]/<project id>.
struct SentryDSN {
    std::string scheme; // "http" or "https"
    std::string publicKey;
    std::string host; // an IPv6 address keeps its brackets
    std::optional<uint16_t> port;
    std::string projectID;

    // Empty when the text is not a DSN of that form.
    static std::optional<SentryDSN> parse(std::string_view text);

    // <scheme>://<host>[:port]/api/<project id>/envelope/
    std::string envelopeURL() const;
    // The DSN as it is written in an envelope header.
    std::string text() const;

    bool operator==(const SentryDSN&) const = default;
};

} // namespace korvel

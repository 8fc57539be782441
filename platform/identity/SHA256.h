#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

// SHA-256 through OpenSSL's EVP interface.
struct SHA256 {
    using Digest = std::array<uint8_t, 32>;

    static Digest digest(std::span<const uint8_t> bytes);
    static Digest digest(std::string_view text);

    // The first `count` bytes of the digest of `text` as upper-case hexadecimal ("%02X" each).
    static std::string hexPrefix(std::string_view text, std::size_t count);
};

} // namespace korvel

/*
 * Computes SHA-256 through OpenSSL's one-shot EVP_Digest and renders leading digest bytes as
 * uppercase hex.
 */
#include "platform/identity/SHA256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace korvel {

SHA256::Digest SHA256::digest(std::span<const uint8_t> bytes) {
    Digest digest{};
    unsigned int length = 0;
    // Failure, or a length other than the array's size, throws instead of returning a partly
    // filled digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return digest;
}

SHA256::Digest SHA256::digest(std::string_view text) {
    return digest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string SHA256::hexPrefix(std::string_view text, std::size_t count) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const auto bytes = digest(text);
    std::string hex;
    // The count is in bytes and is capped at the digest size; each byte gives two characters, high
    // nibble first.
    for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i) {
        hex += hexDigits[bytes[i] >> 4];
        hex += hexDigits[bytes[i] & 0x0F];
    }
    return hex;
}

} // namespace korvel

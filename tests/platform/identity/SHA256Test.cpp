/*
 * Tests SHA256's digest against known values and its upper-case hexPrefix helper.
 */
#include "platform/identity/SHA256.h"

#include <gtest/gtest.h>

namespace korvel::sha256_test {
namespace {

// Writes lower-case hex, high nibble first, to compare against the expected strings.
std::string hex(const SHA256::Digest& digest) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : digest) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0x0F];
    }
    return text;
}

TEST(SHA256Test, MatchesPublishedDigests) {
    // The 56-byte input needs two blocks: 56 bytes plus the padding marker byte and the 8-byte
    // length exceed 64.
    const struct {
        const char* name;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(SHA256::digest(c.input)), c.digest);
    }
}

// hexPrefix(input, n) gives the first n digest bytes as 2n upper-case digits, capped at the
// 32-byte digest, so 40 yields 64 characters.
TEST(SHA256Test, HexPrefixIsUpperCaseDigestBytesInOrder) {
    EXPECT_EQ(SHA256::hexPrefix("abc", 8), "BA7816BF8F01CFEA");
    EXPECT_EQ(SHA256::hexPrefix("", 2), "E3B0");
    EXPECT_EQ(SHA256::hexPrefix("abc", 40).size(), 64u);
    // Every byte counts, also those after an embedded zero.
    EXPECT_NE(SHA256::hexPrefix(std::string_view("a\0b", 3), 8), SHA256::hexPrefix("a", 8));
}

} // namespace
} // namespace korvel::sha256_test

/*
 * Tests UUID text parsing and writing, plus random identifiers from LibuuidUUIDGenerator and
 * counting ones from SequentialUUIDGenerator.
 */
#include "platform/identity/UUID.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/identity/SequentialUUIDGenerator.h"

#include <gtest/gtest.h>

#include <set>

namespace korvel::uuid_test {
namespace {

// fromString accepts only the hyphenated 36-character form, in any letter case; uuidString writes
// upper case.
TEST(UUIDTest, ReadsEitherCaseAndWritesUpperCase) {
    const struct {
        const char* name;
        const char* text;
        std::optional<std::string> written;
    } cases[] = {
        {"upper case", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
        {"lower case", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
        {"mixed case", "6f1C2a3B-4d5e-4F60-8a7b-9C0d1e2f3A4b", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"},
        {"missing hyphens", "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B", std::nullopt},
        {"one digit short", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4", std::nullopt},
        {"trailing text", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B0", std::nullopt},
        {"not hexadecimal", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3AXB", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto uuid = UUID::fromString(c.text);
        // ASSERT ends the test on a presence mismatch, so *c.written is read only when a value is
        // expected.
        ASSERT_EQ(uuid.has_value(), c.written.has_value());
        if (uuid) {
            EXPECT_EQ(uuid->uuidString(), *c.written);
        }
    }
}

TEST(UUIDTest, RandomIdentifiersAreVersionFourAndDistinct) {
    LibuuidUUIDGenerator generator;
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const UUID uuid = generator.makeUUID();
        // The high nibble of byte 6 holds the version, 4 for random, and the top two bits of byte
        // 8 must be 10, the standard variant.
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80);
        EXPECT_EQ(UUID::fromString(uuid.uuidString()), uuid);
        seen.insert(uuid);
    }
    // std::set drops duplicates, so 100 entries means all 100 identifiers differed.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUIDTest, SequentialIdentifiersCountUp) {
    // The counter starts at the given value and fills the low bytes: 0xFF, then 0x100 carries into
    // the next hex digit.
    SequentialUUIDGenerator generator(0xFF);
    EXPECT_EQ(generator.makeUUID().uuidString(), "00000000-0000-0000-0000-0000000000FF");
    EXPECT_EQ(generator.makeUUID().uuidString(), "00000000-0000-0000-0000-000000000100");
}

} // namespace
} // namespace korvel::uuid_test

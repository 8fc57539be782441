/*
 * Checks wakeRecoveryDeviceOrder as a strict ordering of match keys. A key whose identity equals
 * the preferred one comes first, then the lower product ID, then the identity text. Each case runs
 * in both argument orders, and equal keys must be ordered neither way.
 */
#include "KorvelDeviceRuntime/WakeRecoveryMatchKey.h"

#include <gtest/gtest.h>

namespace korvel::wake_recovery_match_key_test {
namespace {

TEST(WakeRecoveryMatchKeyTest, OrdersThePreviousTransportFirstThenByProductAndIdentity) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        WakeRecoveryMatchKey a;
        WakeRecoveryMatchKey b;
        // When the preferred identity matches both keys or neither, it decides nothing. For
        // example, "serial-9" leaves 0xB023 ahead of 0xC548.
        std::optional<std::string> preferred;
        bool aFirst;
        bool bFirst;
    } cases[] = {
        {"lower product id first", {0xB023, "serial-2"}, {0xC548, "serial-1"}, none, true, false},
        {"preferred beats a lower product id", {0xC548, "serial-1"}, {0xB023, "serial-2"}, "serial-1", true, false},
        {"preferred matching neither", {0xC548, "serial-1"}, {0xB023, "serial-2"}, "serial-9", false, true},
        {"both preferred fall back to the product id", {0xC548, "a"}, {0xB023, "a"}, "a", false, true},
        {"equal product ids by identity text",
         {0xC52B, "hid:00000000000000AA"},
         {0xC52B, "location-0000000000000001"},
         none,
         true,
         false},
        {"equal keys are not ordered", {0xC52B, "serial-1"}, {0xC52B, "serial-1"}, none, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wakeRecoveryDeviceOrder(c.a, c.b, c.preferred), c.aFirst);
        EXPECT_EQ(wakeRecoveryDeviceOrder(c.b, c.a, c.preferred), c.bFirst);
    }
}

} // namespace
} // namespace korvel::wake_recovery_match_key_test

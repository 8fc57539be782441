/*
 * Checks TargetSessionIdentity, the pair of transport text and route that decides whether a new
 * identity continues the committed session. The first table covers the matching rules. A direct
 * route matches only the same direct product on the same transport. A receiver route needs the
 * same slot, then compares serials when either side has one. Only when both sides lack a serial
 * does it fall back to wireless IDs, which must be present and equal. The second table covers how
 * a route is built from an AdoptedDeviceIdentity, including serial normalisation and missing data.
 */
#include "KorvelDeviceRuntime/TargetSessionIdentity.h"

#include <gtest/gtest.h>

namespace korvel::target_session_identity_test {
namespace {

using Route = TargetSessionIdentity::Route;

// Shorthand so each table row reads as transport plus route.
TargetSessionIdentity on(std::string transport, Route route) { return {std::move(transport), std::move(route)}; }

// Traced on "equal serials, other wireless ids": slot 2 matches and both serials are 1a2b3c4d, so
// the differing wireless IDs 0x4082 and 0x405E do not matter and the session is the same.
TEST(TargetSessionIdentityTest, DecidesWhetherANewIdentityContinuesTheCommittedSession) {
    const struct {
        const char* name;
        TargetSessionIdentity committed;
        TargetSessionIdentity next;
        // Two receiver routes in the same slot that carry neither a serial nor a wireless ID still
        // count as different.
        bool same;
    } cases[] = {
        {"same direct mouse", on("hid:1", Route::direct(0xB023)), on("hid:1", Route::direct(0xB023)), true},
        {"other direct product", on("hid:1", Route::direct(0xB023)), on("hid:1", Route::direct(0xB024)), false},
        {"other transport", on("hid:1", Route::direct(0xB023)), on("hid:2", Route::direct(0xB023)), false},
        {"direct never matches a receiver route", on("hid:1", Route::direct(0x4082)),
         on("hid:1", Route::receiver(2, 0x4082, std::nullopt)), false},
        {"equal serials, other wireless ids", on("hid:1", Route::receiver(2, 0x4082, "1a2b3c4d")),
         on("hid:1", Route::receiver(2, 0x405E, "1a2b3c4d")), true},
        {"equal serials, other slot", on("hid:1", Route::receiver(2, 0x4082, "1a2b3c4d")),
         on("hid:1", Route::receiver(3, 0x4082, "1a2b3c4d")), false},
        {"other serials", on("hid:1", Route::receiver(2, 0x4082, "1a2b3c4d")),
         on("hid:1", Route::receiver(2, 0x4082, "99999999")), false},
        {"serial on the first side only", on("hid:1", Route::receiver(2, 0x4082, "1a2b3c4d")),
         on("hid:1", Route::receiver(2, 0x4082, std::nullopt)), false},
        {"serial on the second side only", on("hid:1", Route::receiver(2, 0x4082, std::nullopt)),
         on("hid:1", Route::receiver(2, 0x4082, "1a2b3c4d")), false},
        {"no serials, equal wireless ids", on("hid:1", Route::receiver(2, 0x4082, std::nullopt)),
         on("hid:1", Route::receiver(2, 0x4082, std::nullopt)), true},
        {"no serials, wireless id missing on one side", on("hid:1", Route::receiver(2, 0x4082, std::nullopt)),
         on("hid:1", Route::receiver(2, std::nullopt, std::nullopt)), false},
        {"no serials, no wireless ids", on("hid:1", Route::receiver(2, std::nullopt, std::nullopt)),
         on("hid:1", Route::receiver(2, std::nullopt, std::nullopt)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.committed.isSameSession(c.next), c.same);
    }
}

TEST(TargetSessionIdentityTest, BuildsTheRouteOfAnAdoptedIdentity) {
    // Builds a receiver-backed identity with a pairing record in slot 2. When the product is
    // unknown, the target product ID is 0 and the known flag is false.
    const auto receiverBacked = [](std::optional<std::string> serial, bool productKnown) {
        AdoptedDeviceIdentity identity;
        identity.transportProductID = 0xC52B;
        identity.targetProductID = productKnown ? 0x4082 : 0;
        identity.targetProductIDIsKnown = productKnown;
        identity.isReceiverBackedTarget = true;
        identity.receiverPairingInfo = ReceiverPairingInfo{2, 0x4082, std::nullopt, std::nullopt, serial, std::nullopt};
        return identity;
    };
    AdoptedDeviceIdentity direct;
    direct.transportProductID = 0xB023;
    direct.targetProductID = 0xB023;
    direct.targetProductIDIsKnown = true;
    AdoptedDeviceIdentity withoutPairing = receiverBacked(std::nullopt, true);
    // Dropping the pairing record removes the serial but keeps the known target product ID. The
    // expected route therefore still has wireless ID 0x4082, which shows that ID follows
    // targetProductID rather than the record.
    withoutPairing.receiverPairingInfo.reset();

    // Serial normalisation: " \t1A2B3C4D\n" becomes "1a2b3c4d" by trimming and lower-casing, and
    // an all-whitespace serial becomes no serial. An unknown product gives no wireless ID even
    // though the pairing record holds 0x4082.
    const struct {
        const char* name;
        AdoptedDeviceIdentity identity;
        // The slot is passed separately. The direct route carries none, so 0xFF leaves no trace,
        // while the no-pairing case passes 3 and gets a slot-3 route.
        uint8_t slot;
        Route expected;
    } cases[] = {
        {"direct mouse", direct, 0xFF, Route::direct(0xB023)},
        {"serial trimmed and lower-cased", receiverBacked(" \t1A2B3C4D\n", true), 2,
         Route::receiver(2, 0x4082, "1a2b3c4d")},
        {"blank serial", receiverBacked(" \n ", true), 2, Route::receiver(2, 0x4082, std::nullopt)},
        {"unknown product id", receiverBacked("1A2B3C4D", false), 2, Route::receiver(2, std::nullopt, "1a2b3c4d")},
        {"no pairing record", withoutPairing, 3, Route::receiver(3, 0x4082, std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Route::forAdoptedIdentity(c.identity, c.slot), c.expected);
    }
}

} // namespace
} // namespace korvel::target_session_identity_test

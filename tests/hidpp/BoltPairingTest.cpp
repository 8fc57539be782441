// A Bolt receiver's pairing messages: the discovery and pairing requests and the notifications the
// receiver sends, as byte tables written from the protocol, and the passkey as the user enters it.
#include "HIDPPTestSupport.h"

#include "hidpp/BoltPairing.h"

#include <gtest/gtest.h>

namespace korvel::bolt_pairing_test {
namespace {

using testing::Bytes;
using testing::padded;
using Status = BoltPairing::PairingStatus;

// The pairing requests copy these address bytes in the same order.
const BoltPairing::Address address{0xC1, 0x5E, 0x3A, 0x02, 0x7B, 0xE4};

// Authentication is 0x00 here, which gives the mouse form of the request and of the passkey
// instruction; a keyboard sets it to 0x01.
BoltPairing::DiscoveredDevice mouse(std::optional<std::string> name = "MX Master 3S") {
    return {0x0101, 0x02, address, 0x00, std::move(name)};
}

// Discovery is a short write (0x10) to sub id 0x80, register 0xC0, with the timeout in seconds (30
// is 0x1E) followed by 1 to start or 2 to cancel. Pairing is a long write to 0x82, register 0xC1,
// with action 1 to pair, 2 to cancel or 3 to unpair. The pair request ends with the authentication
// byte and an entropy of 10 (0x0A) when authentication is 0 or 20 (0x14) when it is 0x01.
TEST(BoltPairingTest, RequestsAreTheReceiversRegisterWrites) {
    BoltPairing::DiscoveredDevice keyboard = mouse("MX Keys");
    keyboard.authentication = 0x01;
    const struct {
        const char* name;
        Bytes built;
        Bytes expected;
    } cases[] = {
        {"start discovery for 30 s",
         BoltPairing::makeStartDiscoveryRequest(30),
         {0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01, 0x00}},
        {"cancel discovery", BoltPairing::makeCancelDiscoveryRequest(), {0x10, 0xFF, 0x80, 0xC0, 0x00, 0x02, 0x00}},
        {"pair a mouse: entropy 10", BoltPairing::makePairRequest(mouse()),
         padded({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0xC1, 0x5E, 0x3A, 0x02, 0x7B, 0xE4, 0x00, 0x0A})},
        {"pair a keyboard: entropy 20", BoltPairing::makePairRequest(keyboard),
         padded({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0xC1, 0x5E, 0x3A, 0x02, 0x7B, 0xE4, 0x01, 0x14})},
        {"cancel pairing", BoltPairing::makeCancelPairingRequest(address),
         padded({0x11, 0xFF, 0x82, 0xC1, 0x02, 0x00, 0xC1, 0x5E, 0x3A, 0x02, 0x7B, 0xE4})},
        // Two parameters, still a long register write.
        {"unpair slot 3", BoltPairing::makeUnpairRequest(3), padded({0x11, 0xFF, 0x82, 0xC1, 0x03, 0x03})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(BoltPairingTest, DiscoveryNotificationsGiveStatusAndBothPartsOfADevice) {
    // Sub id 0x53 gives the discovery status. A 0 in byte 3 means discovery is running, and byte 4
    // is the second field: 0 in the first case, 2 in the second.
    EXPECT_EQ(BoltPairing::parseDiscoveryStatus(Bytes{0x10, 0xFF, 0x53, 0x00, 0x00, 0x00, 0x00}),
              (BoltPairing::DiscoveryStatus{true, 0}));
    EXPECT_EQ(BoltPairing::parseDiscoveryStatus(Bytes{0x10, 0xFF, 0x53, 0x01, 0x02, 0x00, 0x00}),
              (BoltPairing::DiscoveryStatus{false, 2}));

    // Part 0: counter 0x0201 (address 0x01, data[0] 0x02), kind in the low nibble of data[3],
    // address data[6..11], authentication data[14].
    const Bytes part0 = padded({0x11, 0xFF, 0x4F, 0x01, 0x02, 0x00, 0x00, 0x42, 0x00, 0x00, 0xC1, 0x5E, 0x3A, 0x02,
                                0x7B, 0xE4, 0x00, 0x00, 0x01});
    BoltPairing::DiscoveredDevicePart first;
    first.counter = 0x0201;
    first.part = 0;
    first.kind = 2;
    first.address = address;
    first.authentication = 0x01;
    EXPECT_EQ(BoltPairing::parseDeviceDiscovery(part0), first);

    // Part 1: name of data[2] bytes from data[3].
    const Bytes part1 =
        padded({0x11, 0xFF, 0x4F, 0x01, 0x02, 0x01, 0x0C, 'M', 'X', ' ', 'M', 'a', 's', 't', 'e', 'r', ' ', '3', 'S'});
    const auto second = BoltPairing::parseDeviceDiscovery(part1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->counter, 0x0201);
    EXPECT_EQ(second->part, 1);
    EXPECT_EQ(second->name, "MX Master 3S");

    // A length past the report reads to its end, and a zero byte ends the name; part 0 needs all
    // of its 15 data bytes.
    Bytes longName = part1;
    // A name length of 40 runs past the report, so the name is read up to the zero padding.
    longName[6] = 40;
    EXPECT_EQ(BoltPairing::parseDeviceDiscovery(longName)->name, "MX Master 3S");
    // Cutting the report to 18 bytes leaves part 0 with fewer than its 15 data bytes.
    EXPECT_FALSE(BoltPairing::parseDeviceDiscovery(Bytes(part0.begin(), part0.begin() + 18)));
    // Not the receiver, or another sub id.
    Bytes fromSlot = part0;
    // Device discovery is only accepted from device index 0xFF.
    fromSlot[1] = 0x01;
    EXPECT_FALSE(BoltPairing::parseDeviceDiscovery(fromSlot));
    // A 0x4F report is not a 0x53 status, so the status parser refuses it.
    EXPECT_FALSE(BoltPairing::parseDiscoveryStatus(part0));
}

TEST(BoltPairingTest, PasskeyAndPairingStatusNotifications) {
    // Sub id 0x4D carries six ASCII digits starting at byte 4. A non-digit character or a short
    // report gives nothing.
    EXPECT_EQ(BoltPairing::parsePasskeyRequest(padded({0x11, 0xFF, 0x4D, 0x00, '0', '0', '0', '6', '1', '3'})),
              "000613");
    EXPECT_FALSE(BoltPairing::parsePasskeyRequest(padded({0x11, 0xFF, 0x4D, 0x00, '0', '0', 'x', '6', '1', '3'})));
    EXPECT_FALSE(BoltPairing::parsePasskeyRequest(Bytes{0x10, 0xFF, 0x4D, 0x00, '1', '2', '3'}));

    // Sub id 0x54. A 0 in byte 3 means the lock is open; a 2 means a result, with byte 4 as the
    // error code. Error 0 means paired, with the slot read from byte 11, so a short report that is
    // missing it gives nullopt.
    const struct {
        const char* name;
        Bytes report;
        std::optional<Status> status;
    } cases[] = {
        {"lock open", {0x10, 0xFF, 0x54, 0x00, 0x00, 0x00, 0x00}, Status{Status::Kind::lockOpen, 0, 0}},
        {"paired into slot 2", padded({0x11, 0xFF, 0x54, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0x02}),
         Status{Status::Kind::paired, 2, 0}},
        {"device time-out", {0x10, 0xFF, 0x54, 0x02, 0x01, 0x00, 0x00}, Status{Status::Kind::failed, 0, 1}},
        {"failed", {0x10, 0xFF, 0x54, 0x02, 0x02, 0x00, 0x00}, Status{Status::Kind::failed, 0, 2}},
        {"paired, but the slot byte is missing", {0x10, 0xFF, 0x54, 0x02, 0x00, 0x00, 0x00}, std::nullopt},
        {"another sub id", {0x10, 0xFF, 0x4A, 0x02, 0x00, 0x00, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoltPairing::parsePairingStatus(c.report), c.status);
    }
    // Codes 1 and 2 have their own messages, and any other code is reported by its number.
    EXPECT_EQ(BoltPairing::pairingErrorText(1), "The device did not answer in time.");
    EXPECT_EQ(BoltPairing::pairingErrorText(2), "The device failed to pair.");
    EXPECT_EQ(BoltPairing::pairingErrorText(7), "The receiver reported pairing error 7.");
}

// The passkey's number is sent as ten bits, most significant first, with a right click for 1 and a
// left click for 0. 613 is 1001100101, so the clicks are right, left, left, right, right, left,
// left, right, left, right. A number above 1023, any non-digit, or an empty string gives nothing.
TEST(BoltPairingTest, AMouseClicksThePasskeysTenBitsAndAKeyboardTypesIt) {
    // 613 = 0b1001100101.
    EXPECT_EQ(BoltPairing::passkeyInstruction("000613", mouse()),
              "Click right, left, left, right, right, left, left, right, left, right then both buttons on "
              "MX Master 3S");
    // 1023 is the last passkey ten clicks can enter; 1024 would click as 0, which cannot pair.
    EXPECT_EQ(BoltPairing::passkeyClicks("001023"),
              (std::array<bool, 10>{true, true, true, true, true, true, true, true, true, true}));
    EXPECT_FALSE(BoltPairing::passkeyClicks("001024"));
    EXPECT_FALSE(BoltPairing::passkeyClicks("654321"));
    EXPECT_FALSE(BoltPairing::passkeyInstruction("654321", mouse()));
    EXPECT_FALSE(BoltPairing::passkeyClicks("12a456"));
    EXPECT_FALSE(BoltPairing::passkeyInstruction("", mouse()));

    // With authentication 0x01 the passkey is typed instead of clicked, and a device without a
    // name is called "the new device".
    auto keyboard = mouse("MX Keys");
    keyboard.authentication = 0x01;
    EXPECT_EQ(BoltPairing::passkeyInstruction("482913", keyboard), "Type 482913 then Enter on MX Keys");
    EXPECT_EQ(BoltPairing::passkeyInstruction("000000", mouse(std::nullopt)),
              "Click left, left, left, left, left, left, left, left, left, left then both buttons on the new device");
}

} // namespace
} // namespace korvel::bolt_pairing_test

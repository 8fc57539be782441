// receiver pairing records.
#include "HIDPPTestSupport.h"

#include "hidpp/HIDPP10Register.h"
#include "hidpp/ReceiverPairingParser.h"

#include <gtest/gtest.h>

namespace korvel::receiver_pairing_test {
namespace {

using testing::Bytes;
using testing::padded;
using Sub = HIDPP10Register::ReceiverInfoSubRegister;

// Unifying pairing requests use base + slot - 1 and Bolt requests use base + slot, so slot 2 gives
// 0x21 and 0x62; the expected request is 0x10, device 0xFF, 0x83, register 0xB5, then three
// parameters with unused ones zeroed.
TEST(ReceiverInfoSubRegisterTest, Constants) {
    EXPECT_EQ(Sub::pairingInfo, 0x20);
    EXPECT_EQ(Sub::extendedPairingInfo, 0x30);
    EXPECT_EQ(Sub::deviceName, 0x40);
    EXPECT_EQ(Sub::boltPairingInfo, 0x50);
    EXPECT_EQ(Sub::boltDeviceName, 0x60);
    // Unifying slot 2 pairing info is a GET of 0xB5 with first parameter 0x21.
    EXPECT_EQ(HIDPP10Register::makeGetRequest(HIDPP10Register::receiverInfo, 0xFF, {Sub::pairingInfo + 2 - 1}),
              (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x21, 0x00, 0x00}));
    // Bolt slot 2 name: 0x62 with part 0x01.
    EXPECT_EQ(HIDPP10Register::makeGetRequest(HIDPP10Register::receiverInfo, 0xFF, {Sub::boltDeviceName + 2, 0x01}),
              (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x62, 0x01, 0x00}));
}

TEST(ReceiverPairingParserTest, UnifyingPairingInfo) {
    // The expected record shows the parse: byte 2 is the interval (8), bytes 3 and 4 a big-endian
    // product ID (0x40, 0x82 gives 0x4082), and byte 7 the kind (2); slot, name and serial come
    // from the caller.
    const Bytes payload = padded({0x21, 0x02, 0x08, 0x40, 0x82, 0x00, 0x00, 0x02}, 16);
    const auto info = ReceiverPairingParser::parsePairingInfo(payload, 2, "M720", "0A0B0C0D");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ReceiverPairingInfo{2, 0x4082, "M720", 2, "0A0B0C0D", 8}));

    // An interval byte of zero is reported as an empty optional, not as 0.
    Bytes noInterval = payload;
    noInterval[2] = 0;
    const auto withoutInterval = ReceiverPairingParser::parsePairingInfo(noInterval, 2, std::nullopt, std::nullopt);
    ASSERT_TRUE(withoutInterval);
    EXPECT_EQ(*withoutInterval, (ReceiverPairingInfo{2, 0x4082, std::nullopt, 2, std::nullopt, std::nullopt}));

    // Only the low four bits of byte 7 count: 0x43 yields kind 3.
    Bytes highKind = payload;
    highKind[7] = 0x43;
    EXPECT_EQ(ReceiverPairingParser::parsePairingInfo(highKind, 2, std::nullopt, std::nullopt)->kindCode, 3);

    // A zero product ID rejects the record, as does a payload of seven bytes.
    Bytes noProduct = payload;
    noProduct[3] = 0;
    noProduct[4] = 0;
    EXPECT_FALSE(ReceiverPairingParser::parsePairingInfo(noProduct, 2, std::nullopt, std::nullopt));
    EXPECT_FALSE(ReceiverPairingParser::parsePairingInfo(Bytes{0x21, 0x02, 0x08, 0x40, 0x82, 0x00, 0x00}, 2,
                                                         std::nullopt, std::nullopt));
}

TEST(ReceiverPairingParserTest, BoltPairingInfoIsLittleEndian) {
    // Here the product ID is little-endian in bytes 2 and 3 (0x82, 0x40 gives 0x4082), and bytes 4
    // to 7 become the serial "12AB00FF"; no interval is reported.
    const Bytes payload = {0x52, 0x02, 0x82, 0x40, 0x12, 0xAB, 0x00, 0xFF};
    const auto info = ReceiverPairingParser::parseExtendedPairingInfo(payload, 2, "MX Master 3S");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ReceiverPairingInfo{2, 0x4082, "MX Master 3S", 2, "12AB00FF", std::nullopt}));
    // A zero product ID or a seven-byte payload gives no record.
    EXPECT_FALSE(ReceiverPairingParser::parseExtendedPairingInfo(Bytes{0x52, 0x02, 0x00, 0x00, 0x12, 0xAB, 0x00, 0xFF},
                                                                 2, std::nullopt));
    EXPECT_FALSE(ReceiverPairingParser::parseExtendedPairingInfo(Bytes{0x52, 0x02, 0x82, 0x40, 0x12, 0xAB, 0x00}, 2,
                                                                 std::nullopt));
}

TEST(ReceiverPairingParserTest, SerialNumber) {
    // The serial is the four bytes after the sub-register byte, written as uppercase hex; later
    // bytes are ignored, and fewer than four give no serial.
    EXPECT_EQ(ReceiverPairingParser::parseSerialNumber(Bytes{0x31, 0x0A, 0x0B, 0x0C, 0x0D}), "0A0B0C0D");
    EXPECT_EQ(ReceiverPairingParser::parseSerialNumber(padded({0x30, 0xDE, 0xAD, 0xBE, 0xEF, 0x11}, 16)), "DEADBEEF");
    EXPECT_FALSE(ReceiverPairingParser::parseSerialNumber(Bytes{0x31, 0x0A, 0x0B, 0x0C}));
    // hexString takes a start and an end index, so equal bounds give an empty string.
    EXPECT_EQ(ReceiverPairingParser::hexString(Bytes{0x01, 0xAB}, 0, 2), "01AB");
    EXPECT_EQ(ReceiverPairingParser::hexString(Bytes{0x01, 0xAB}, 1, 1), "");
}

TEST(ReceiverPairingParserTest, UnifyingDeviceName) {
    // Byte 1 is the name length and the characters start at byte 2; zero length fails, a NUL byte
    // ends the name early, the byte 0xC3 rejects it, and a name left empty fails.
    EXPECT_EQ(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x05, 'M', '7', '2', '0', 'X', 'Y'}), "M720X");
    EXPECT_FALSE(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x00, 'M', '7', '2', '0', 'X', 'Y'}));
    EXPECT_EQ(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x05, 'M', '7', 0x00, '0', 'X', 'Y'}), "M7");
    EXPECT_FALSE(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x05, 'M', 0xC3, '2', '0', 'X', 'Y'}));
    EXPECT_FALSE(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x05, 0x00, '7'}));
    // The length is cut to the payload.
    EXPECT_EQ(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x09, 'M', 'X'}), "MX");
    // A length with no characters after it gives no name.
    EXPECT_FALSE(ReceiverPairingParser::parseDeviceName(Bytes{0x41, 0x05}));
}

TEST(ReceiverPairingParserTest, BoltDeviceName) {
    // Byte 2 is the length and the characters start at byte 3: length 20 with 13 characters yields
    // all 13, length 4 yields "ABCD", zero yields nothing.
    Bytes payload = {0x62, 0x01, 20};
    for (char c : std::string("ABCDEFGHIJKLM")) payload.push_back(static_cast<uint8_t>(c));
    ASSERT_EQ(payload.size(), 16u);
    EXPECT_EQ(ReceiverPairingParser::parseBoltDeviceName(payload), "ABCDEFGHIJKLM");
    payload[2] = 4;
    EXPECT_EQ(ReceiverPairingParser::parseBoltDeviceName(payload), "ABCD");
    payload[2] = 0;
    EXPECT_FALSE(ReceiverPairingParser::parseBoltDeviceName(payload));

    // 17 bytes or more with a length of 14 or more: 14 characters.
    Bytes longPayload = {0x62, 0x01, 30};
    for (char c : std::string("ABCDEFGHIJKLMNOP")) longPayload.push_back(static_cast<uint8_t>(c));
    // Sixteen characters with a length of 30 still give only 14.
    EXPECT_EQ(ReceiverPairingParser::parseBoltDeviceName(longPayload), "ABCDEFGHIJKLMN");
    // A length with no characters fails, but one character with a length of 4 yields that single
    // character.
    EXPECT_FALSE(ReceiverPairingParser::parseBoltDeviceName(Bytes{0x62, 0x01, 0x04}));
    EXPECT_EQ(ReceiverPairingParser::parseBoltDeviceName(Bytes{0x62, 0x01, 0x04, 'G'}), "G");
}

} // namespace
} // namespace korvel::receiver_pairing_test

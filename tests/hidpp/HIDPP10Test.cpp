// HID++ 1.0 registers and errors.
#include "HIDPPTestSupport.h"

#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPP10Register.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::hidpp10_test {
namespace {

using testing::Bytes;
using testing::padded;

// These tests pin the wire values that the builders and parsers compare against, so a changed
// constant fails here before it breaks a round trip.
TEST(HIDPP10RegisterTest, Constants) {
    EXPECT_EQ(HIDPP10Register::shortReportID, 0x10);
    EXPECT_EQ(HIDPP10Register::receiverDeviceIndex, 0xFF);
    EXPECT_EQ(HIDPP10Register::connectionState, 0x0002);
    EXPECT_EQ(HIDPP10Register::devicePairing, 0x00B2);
    EXPECT_EQ(HIDPP10Register::receiverInfo, 0x02B5);
    EXPECT_EQ(HIDPP10ErrorResponse::Code::errorSubID, 0x8F);
    EXPECT_EQ(HIDPP10ErrorResponse::Code::invalidAddress, 0x02);
    EXPECT_EQ(HIDPP10ErrorResponse::Code::connectionFailed, 0x04);
    EXPECT_EQ(HIDPP10ErrorResponse::Code::unknownDevice, 0x08);
    EXPECT_EQ(HIDPP10ErrorResponse::Code::resourceError, 0x09);
}

// The sub id is 0x81 for a GET and 0x80 for a SET, with the register's high byte added in, and the
// low byte becomes the address. For 0x02B5 that gives 0x83B5 and 0x82B5; for 0x00B2 it gives
// 0x81B2 and 0x80B2.
TEST(HIDPP10RegisterTest, RequestIDsFromRegisterValues) {
    EXPECT_EQ(HIDPP10Register::getRequestID(0x00B2), 0x81B2);
    EXPECT_EQ(HIDPP10Register::setRequestID(0x00B2), 0x80B2);
    EXPECT_EQ(HIDPP10Register::getRequestID(0x02B5), 0x83B5);
    EXPECT_EQ(HIDPP10Register::setRequestID(0x02B5), 0x82B5);
    EXPECT_EQ(HIDPP10Register::getRequestID(0x0002), 0x8102);
}

// Up to three parameters fit a seven-byte short report (0x10), with zeros filling any unused
// slots; a GET with no parameters sends three zeros. Five parameters go into a 20-byte long report
// (0x11) instead. The register number does not choose the report form.
TEST(HIDPP10RegisterTest, ReportFormFollowsTheParameterCount) {
    // GET of the long register 0xB5 with one parameter is still a short report.
    EXPECT_EQ(HIDPP10Register::makeGetRequest(0x02B5, 0xFF, {0x21}), (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x21, 0x00, 0x00}));
    EXPECT_EQ(HIDPP10Register::makeSetRequest(0x00B2, 0xFF, {0x01, 0x00, 0x1E}),
              (Bytes{0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E}));
    EXPECT_EQ(HIDPP10Register::makeSetRequest(0x0002, 0xFF, {0x02}), (Bytes{0x10, 0xFF, 0x80, 0x02, 0x02, 0x00, 0x00}));
    EXPECT_EQ(HIDPP10Register::makeSetRequest(0x00B2, 0xFF, {0x01, 0x02, 0x03, 0x04, 0x05}),
              padded({0x11, 0xFF, 0x80, 0xB2, 0x01, 0x02, 0x03, 0x04, 0x05}));
    EXPECT_EQ(HIDPP10Register::makeGetRequest(0x00B2, 0x01), (Bytes{0x10, 0x01, 0x81, 0xB2, 0x00, 0x00, 0x00}));
}

// Eighteen parameters still make a 20-byte report. Bytes 4 to 19 hold the first 16 parameters, so
// byte 19 is the sixteenth and the last two are dropped.
TEST(HIDPP10RegisterTest, LongRequestDropsParametersBeyondSixteen) {
    Bytes params(18, 0x7A);
    const auto request = HIDPP10Register::request(0x83B5, 0xFF, params);
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(request[0], 0x11);
    EXPECT_EQ(request[19], 0x7A);
}

// A reply must carry the report id, the sub id 0x83 and the address 0xB5 that the GET of 0x02B5
// was sent with. In a long reply the payload is all 16 bytes after the header.
TEST(HIDPP10RegisterTest, ParsesLongDataRepliesAndTheInvertedIndex) {
    const Bytes reply = padded({0x11, 0xFF, 0x83, 0xB5, 0x20, 0x01});
    const auto response = HIDPP10Register::parseGetResponse(reply, 0xFF, 0x02B5);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->deviceIndex, 0xFF);
    EXPECT_EQ(response->requestID, 0x83B5);
    EXPECT_EQ(response->payload, padded({0x20, 0x01}, 16));
    EXPECT_FALSE(response->isError());

    // HID++ 1.0 devices may answer with the index inverted (0xFF ^ 0xFF = 0x00).
    const auto inverted = HIDPP10Register::parseGetResponse(padded({0x11, 0x00, 0x83, 0xB5, 0x20}), 0xFF, 0x02B5);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->deviceIndex, 0x00);
    // Index 0x01 is neither 0xFF nor its inversion 0x00, so this reply is rejected.
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(padded({0x11, 0x01, 0x83, 0xB5, 0x20}), 0xFF, 0x02B5));
    // Slot 2 inverted is 0xFD.
    EXPECT_TRUE(HIDPP10Register::parseGetResponse(Bytes{0x10, 0xFD, 0x81, 0xB2, 0, 0, 0}, 0x02, 0x00B2));
}

// A 0x8F reply carries the failed request's sub id and address in bytes 3 and 4. Those two bytes
// rebuild requestID 0x83B5, and byte 5 is the code.
TEST(HIDPP10RegisterTest, ParsesErrorReplies) {
    const auto error = HIDPP10Register::parseGetResponse(Bytes{0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02}, 0xFF, 0x02B5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode, 0x02);
    EXPECT_TRUE(error->isError());
    EXPECT_TRUE(error->payload.empty());
    EXPECT_EQ(error->requestID, 0x83B5);

    // The error must name the same address: 0xB2 does not answer a request for 0xB5. A 0x8F reply
    // that lacks its code byte is rejected.
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(Bytes{0x10, 0xFF, 0x8F, 0x83, 0xB2, 0x02}, 0xFF, 0x02B5));
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(Bytes{0x10, 0xFF, 0x8F, 0x83, 0xB5}, 0xFF, 0x02B5));
}

// A SET acknowledgement echoes sub id 0x80 and its payload is the three bytes after the header. A
// refusal is a 0x8F reply carrying the SET's sub id and address.
TEST(HIDPP10RegisterTest, SetResponses) {
    const auto ack = HIDPP10Register::parseSetResponse(Bytes{0x10, 0xFF, 0x80, 0xB2, 0x00, 0x00, 0x00}, 0xFF, 0x00B2);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload, (Bytes{0x00, 0x00, 0x00}));
    const auto refused = HIDPP10Register::parseSetResponse(Bytes{0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x03}, 0xFF, 0x00B2);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCode, 0x03);
}

// Each case breaks one check: the sub id, a report too short to hold an address, the report id,
// and the address (0xB4 instead of 0xB5).
TEST(HIDPP10RegisterTest, RejectsMismatchedReplies) {
    // Sub id 0x81 answering a GET of the long register (0x83).
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(padded({0x11, 0xFF, 0x81, 0xB5, 0x20}), 0xFF, 0x02B5));
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(Bytes{0x10, 0xFF, 0x83}, 0xFF, 0x02B5));
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(padded({0x12, 0xFF, 0x83, 0xB5}), 0xFF, 0x02B5));
    EXPECT_FALSE(HIDPP10Register::parseGetResponse(padded({0x11, 0xFF, 0x83, 0xB4}), 0xFF, 0x02B5));
}

// The report must be a six-byte short report with sub id 0x8F at byte 2, and its index must match
// when an index is given. Code 0x08 counts as no device paired and code 0x04 as unreachable. When
// no index is passed, any device index is accepted.
TEST(HIDPP10ErrorResponseTest, ParsesWithAndWithoutTheIndex) {
    const Bytes report = {0x10, 0x03, 0x8F, 0x11, 0x00, 0x08};
    const auto error = HIDPP10ErrorResponse::parse(report, 0x03);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, HIDPP10ErrorResponse(0x03, 0x11, 0x00, 0x08));
    EXPECT_TRUE(error->isNoDevicePaired());
    EXPECT_FALSE(error->isDeviceUnreachable());
    EXPECT_FALSE(HIDPP10ErrorResponse::parse(report, 0x04));
    EXPECT_FALSE(HIDPP10ErrorResponse::parse(Bytes{0x11, 0x03, 0x8F, 0x11, 0x00, 0x08}, 0x03));
    EXPECT_FALSE(HIDPP10ErrorResponse::parse(Bytes{0x10, 0x03, 0x8F, 0x11, 0x00}, 0x03));
    EXPECT_FALSE(HIDPP10ErrorResponse::parse(Bytes{0x10, 0x03, 0x80, 0x11, 0x00, 0x08}, 0x03));

    const auto anyIndex = HIDPP10ErrorResponse::parse(Bytes{0x10, 0x05, 0x8F, 0x83, 0xB5, 0x04});
    ASSERT_TRUE(anyIndex);
    EXPECT_EQ(anyIndex->deviceIndex, 0x05);
    EXPECT_TRUE(anyIndex->isDeviceUnreachable());
}

// Codes 0x04 and 0x09 share the out-of-reach text, 0x08 gets the no-device text, and any other
// code, such as 0x02, 0x05 or 0xAB, gets the plain rejection text. The slot is printed in decimal
// (255) and the code as two upper-case hex digits. what() must return the same text as
// description().
TEST(HIDPP10ErrorResponseTest, TextsPerCode) {
    struct Row {
        uint8_t slot;
        uint8_t code;
        const char* text;
    };
    const Row rows[] = {
        {2, 0x09,
         "The receiver cannot reach the device in slot 2. It may be asleep, off, or out of range (HID++ 1.0 error "
         "0x09)."},
        {4, 0x04,
         "The receiver cannot reach the device in slot 4. It may be asleep, off, or out of range (HID++ 1.0 error "
         "0x04)."},
        {3, 0x08, "The receiver has no device paired in slot 3 (HID++ 1.0 error 0x08)."},
        {1, 0x05, "The receiver rejected the request for slot 1 (HID++ 1.0 error 0x05)."},
        {255, 0x02, "The receiver rejected the request for slot 255 (HID++ 1.0 error 0x02)."},
        {6, 0xAB, "The receiver rejected the request for slot 6 (HID++ 1.0 error 0xAB)."},
    };
    for (const auto& row : rows) {
        const HIDPP10ErrorResponse error(row.slot, 0x81, 0x00, row.code);
        EXPECT_EQ(error.description(), row.text);
        EXPECT_EQ(std::string(error.what()), row.text);
    }
}

// current_exception may store a copy of the exception, as the standard allows. So what() must
// still give the full text after the object has been copied and rethrown.
TEST(HIDPP10ErrorResponseTest, CopiedErrorKeepsItsText) {
    std::exception_ptr thrown;
    try {
        throw HIDPP10ErrorResponse(1, 0x81, 0x00, 0x08);
    } catch (...) {
        thrown = std::current_exception();
    }
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "The receiver has no device paired in slot 1 (HID++ 1.0 error 0x08).");
    }
}

} // namespace
} // namespace korvel::hidpp10_test

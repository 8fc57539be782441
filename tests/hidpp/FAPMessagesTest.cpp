// HID++ 2.0 requests and replies.
#include "HIDPPTestSupport.h"

#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/FeatureSet.h"
#include "hidpp/HIDPP10ErrorResponse.h"

#include <gtest/gtest.h>

namespace korvel::fap_messages_test {
namespace {

using testing::Bytes;
using testing::errorReply;
using testing::padded;
using testing::reply;

// Byte 3 packs the function into the high nibble and the software id into the low one, so function
// 3 with software id 1 gives 0x31. A request with no parameters still comes out as 20 bytes. In
// that case the packed byte is 0x01, for function 0 and software id 1.
TEST(FAPRequestTest, BuildsTwentyBytesWithParametersPadded) {
    EXPECT_EQ(FAPRequest::build(0x02, 0x07, 3, 1, Bytes{0xAA, 0xBB}), padded({0x11, 0x02, 0x07, 0x31, 0xAA, 0xBB}));
    EXPECT_EQ(FAPRequest::build(0xFF, 0x04, 0, 1), padded({0x11, 0xFF, 0x04, 0x01}));
}

// The header takes four of the 20 bytes, leaving room for 16 parameters, so the seventeenth value
// is dropped and nothing is shifted. Byte 3 is 0x11 because function 1 and software id 1 are
// packed together.
TEST(FAPRequestTest, SeventeenParametersKeepTheFirstSixteen) {
    Bytes params;
    for (uint8_t i = 1; i <= 17; ++i) params.push_back(i);
    const Bytes expected = {0x11, 0x01, 0x02, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(FAPRequest::build(0x01, 0x02, 1, 1, params), expected);
}

TEST(FAPRequestTest, FunctionAndSoftwareIDAreCutToFourBits) {
    // Function 0x13 with software id 0x21: (0x130 | 0x01) & 0xFF = 0x31.
    EXPECT_EQ(FAPRequest::build(0x01, 0x02, 0x13, 0x21)[3], 0x31);
}

// Four bytes are enough for a successful reply. Byte 3 (0x21) splits into function 2 and software
// id 1. successParams gives an empty vector, not nothing, so an empty success can be told apart
// from an error.
TEST(FAPResponseTest, ParsesAFourByteReply) {
    const auto response = FAPResponse::parse(Bytes{0x11, 0x01, 0x05, 0x21});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->deviceIndex, 1);
    EXPECT_EQ(response->featureIndex, 5);
    EXPECT_EQ(response->functionID, 2);
    EXPECT_EQ(response->softwareID, 1);
    EXPECT_TRUE(response->params.empty());
    EXPECT_FALSE(response->isError);
    EXPECT_FALSE(response->errorCode);
    EXPECT_EQ(response->successParams(), Bytes{});
}

// On a full-length reply the parameters are the 16 bytes after the header, trailing zero padding
// included.
TEST(FAPResponseTest, ParsesAFullReplyParameters) {
    const auto response = FAPResponse::parse(padded({0x11, 0x02, 0x09, 0x11, 0x55, 0x00, 0x01}));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->params, padded({0x55, 0x00, 0x01}, 16));
}

// A feature index of 0xFF marks the reply as an error. The code is byte 5 only when that byte
// exists, so a five-byte error still counts as an error but carries no code.
TEST(FAPResponseTest, ErrorRepliesCarryTheCodeWhenPresent) {
    const auto shortError = FAPResponse::parse(Bytes{0x11, 0xFF, 0xFF, 0x05, 0x21});
    ASSERT_TRUE(shortError);
    EXPECT_TRUE(shortError->isError);
    EXPECT_FALSE(shortError->errorCode);

    const auto error = FAPResponse::parse(Bytes{0x11, 0xFF, 0xFF, 0x05, 0x21, 0x02});
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isError);
    EXPECT_EQ(error->errorCode, 0x02);
    // The parameters start at byte 4: here they are the failed function byte 0x21 followed by the
    // code.
    EXPECT_EQ(error->params, (Bytes{0x21, 0x02}));
    // Not re-ordered: the nibbles of byte 3 (the failed feature index).
    EXPECT_EQ(error->functionID, 0x0);
    EXPECT_EQ(error->softwareID, 0x5);
    // successParams returns nothing for an error reply, even though the reply has parameters.
    EXPECT_FALSE(error->successParams());
}

// The rejected inputs are: fewer than four bytes, an empty report, a short 0x10 report (a HID++
// 1.0 error), and a report id of 0x12.
TEST(FAPResponseTest, RejectsShortReportsAndWrongIDs) {
    EXPECT_FALSE(FAPResponse::parse(Bytes{0x11, 0x01, 0x05}));
    EXPECT_FALSE(FAPResponse::parse(Bytes{}));
    EXPECT_FALSE(FAPResponse::parse(Bytes{0x10, 0x01, 0x8F, 0x81, 0x00, 0x08}));
    EXPECT_FALSE(FAPResponse::parse(padded({0x12, 0x01, 0x05, 0x21})));
}

// When an expected device index is given, a reply whose byte 1 is a different index is rejected as
// a whole.
TEST(FAPResponseTest, IndexCheckingParse) {
    const Bytes report = padded({0x11, 0x02, 0x05, 0x21, 0x01});
    EXPECT_TRUE(FAPResponse::parse(report, 0x02));
    EXPECT_FALSE(FAPResponse::parse(report, 0x03));
}

// The six-byte report is a HID++ 1.0 error, marked by sub id 0x8F at byte 2. Bytes 3, 4 and 5
// become the request sub id, the address and the code.
TEST(FAPResponseTest, CheckingParseThrowsTheHIDPP10ErrorForTheAddressedIndex) {
    const Bytes report = {0x10, 0x01, 0x8F, 0x81, 0x00, 0x08};
    try {
        (void)FAPResponse::parseCheckingHIDPP10Error(report, 0x01);
        FAIL() << "expected HIDPP10ErrorResponse";
    } catch (const HIDPP10ErrorResponse& error) {
        EXPECT_EQ(error, HIDPP10ErrorResponse(0x01, 0x81, 0x00, 0x08));
        EXPECT_EQ(error.requestSubID, 0x81);
        EXPECT_EQ(error.requestAddress, 0x00);
        EXPECT_EQ(error.errorCode, 0x08);
    }
    // The same error addressed to another index is not thrown; the call just returns nothing.
    EXPECT_FALSE(FAPResponse::parseCheckingHIDPP10Error(report, 0x02));
    // A long reply for the index passes through.
    const auto ok = FAPResponse::parseCheckingHIDPP10Error(padded({0x11, 0x01, 0x03, 0x11, 0x07}), 0x01);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->featureIndex, 0x03);
    // A long reply still has to name the expected index, so index 0x02 is rejected when 0x01 was
    // asked for.
    EXPECT_FALSE(FAPResponse::parseCheckingHIDPP10Error(padded({0x11, 0x02, 0x03, 0x11, 0x07}), 0x01));
}

// getFeature always goes to feature index 0x00 with function byte 0x01 (function 0, software id
// 1). The feature id follows, high byte first, so 0x2201 becomes 0x22, 0x01.
TEST(FeatureIndexHelperTest, GetFeatureRequestIsBigEndian) {
    EXPECT_EQ(FeatureIndexHelper::makeGetFeatureRequest(0xFF, 0x2201), padded({0x11, 0xFF, 0x00, 0x01, 0x22, 0x01}));
    EXPECT_EQ(FeatureIndexHelper::makeGetFeatureRequest(0x03, 0x1B04), padded({0x11, 0x03, 0x00, 0x01, 0x1B, 0x04}));
}

// The index is read from the first parameter byte. An index of 0 reads as absent. An empty reply
// and an error reply also give nothing.
TEST(FeatureIndexHelperTest, ParsesTheFeatureIndex) {
    EXPECT_EQ(FeatureIndexHelper::parseFeatureIndex(reply({0x03, 0x00, 0x01})), 3);
    EXPECT_FALSE(FeatureIndexHelper::parseFeatureIndex(reply({0x00, 0x00, 0x00})));
    EXPECT_FALSE(FeatureIndexHelper::parseFeatureIndex(reply({})));
    EXPECT_FALSE(FeatureIndexHelper::parseFeatureIndex(errorReply({0x03, 0x00, 0x01})));
}

// The feature id is read big-endian from the first two bytes. The type comes from the third byte
// and is 0 when the reply stops after the id. One byte is too short to hold an id.
TEST(FeatureSetTest, ParsesEntries) {
    EXPECT_EQ(FeatureSet::parseFeatureEntry(reply({0x22, 0x01})), (FeatureSetEntry{0x2201, 0}));
    EXPECT_EQ(FeatureSet::parseFeatureEntry(reply({0x1B, 0x04, 0x40})), (FeatureSetEntry{0x1B04, 0x40}));
    EXPECT_FALSE(FeatureSet::parseFeatureEntry(reply({0x22})));
    EXPECT_FALSE(FeatureSet::parseFeatureEntry(errorReply({0x22, 0x01})));
}

} // namespace
} // namespace korvel::fap_messages_test

// report-rate messages of 0x8060 and 0x8061.
#include "HIDPPTestSupport.h"

#include "hidpp/ExtendedReportRate.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/PollingRate.h"
#include "hidpp/ReportIntervalRate.h"

#include <gtest/gtest.h>

namespace korvel::report_rate_test {
namespace {

using testing::Bytes;
using testing::errorReply;
using testing::padded;
using testing::reply;
using RateList = PollingRate::RateList;

// Each row's mask bit is its interval in milliseconds minus one, and maskValue is that bit as a
// value. So 1000 Hz is 1 ms, bit 0, 0x01; 250 Hz is 4 ms, bit 3, 0x08; 125 Hz is 8 ms, bit 7,
// 0x80. Rows come fastest first.
TEST(ReportIntervalRateTest, BitNStandsForAnIntervalOfNPlusOneMilliseconds) {
    const auto rows = ReportIntervalRate::rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].hz, 1000);
    EXPECT_EQ(rows[0].maskValue(), 0x01);
    EXPECT_EQ(rows[1].hz, 500);
    EXPECT_EQ(rows[1].maskValue(), 0x02);
    EXPECT_EQ(rows[2].hz, 250);
    EXPECT_EQ(rows[2].maskValue(), 0x08);
    EXPECT_EQ(rows[3].hz, 125);
    EXPECT_EQ(rows[3].maskValue(), 0x80);
    for (const auto& row : rows) EXPECT_EQ(row.maskBit, row.intervalMilliseconds - 1);
}

// Extended rows are indexed by position, from 125 Hz at index 0, doubling up to 8000 Hz at index
// 6.
TEST(ExtendedReportRateTest, Table) {
    const auto rows = ExtendedReportRate::rows();
    const int hz[] = {125, 250, 500, 1000, 2000, 4000, 8000};
    ASSERT_EQ(rows.size(), 7u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].index, i);
        EXPECT_EQ(rows[i].hz, hz[i]);
    }
}

// The device index and feature index fill the second and third bytes, and the fourth byte depends
// on the request. There, 0x11 is one request on the feature at 0x0B and another on the one at
// 0x0C.
TEST(PollingRateTest, ParameterlessRequests) {
    EXPECT_EQ(PollingRate::makeGetReportRateListRequest(0xFF, 0x0B), padded({0x11, 0xFF, 0x0B, 0x01}));
    EXPECT_EQ(PollingRate::makeGetReportRateRequest(0xFF, 0x0B), padded({0x11, 0xFF, 0x0B, 0x11}));
    EXPECT_EQ(PollingRate::makeGetExtendedReportRateListRequest(0x02, 0x0C), padded({0x11, 0x02, 0x0C, 0x11}));
    EXPECT_EQ(PollingRate::makeGetExtendedReportRateRequest(0x02, 0x0C), padded({0x11, 0x02, 0x0C, 0x21}));
}

// The last argument is the rate mask the device reported, and a rate whose bit is missing from it
// gives no request. The parameter written is the interval in milliseconds, not the mask value: 250
// Hz writes 0x04 although its mask bit is 0x08.
TEST(PollingRateTest, SetReportRateChecksTheCorrectedBits) {
    // Real rate-list byte of a mouse offering 1, 2, 4 and 8 ms: bits 0, 1, 3, 7.
    const uint16_t all = 0x8B;
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 1000, all), padded({0x11, 0xFF, 0x0B, 0x21, 0x01}));
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 500, all), padded({0x11, 0xFF, 0x0B, 0x21, 0x02}));
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 250, all), padded({0x11, 0xFF, 0x0B, 0x21, 0x04}));
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 125, all), padded({0x11, 0xFF, 0x0B, 0x21, 0x08}));
    // Legacy (feature version 1) encoding: 0, 1, 2, 3.
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 1000, all, true),
              padded({0x11, 0xFF, 0x0B, 0x21, 0x00}));
    // With the trailing true, the parameter is the row's position among 1000, 500, 250 and 125 Hz
    // instead.
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 500, all, true),
              padded({0x11, 0xFF, 0x0B, 0x21, 0x01}));
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 250, all, true),
              padded({0x11, 0xFF, 0x0B, 0x21, 0x02}));
    EXPECT_EQ(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 125, all, true),
              padded({0x11, 0xFF, 0x0B, 0x21, 0x03}));
    // 500 Hz needs bit 1: present in 0x0F, absent in 0x0D.
    EXPECT_EQ(HIDPPParsing::reportIntervalParameter(500, 0x0F), 0x02);
    // 0x0D has bits 0, 2 and 3 but not bit 1, so 500 Hz is refused.
    EXPECT_FALSE(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 500, 0x0D));
    // 250 Hz is bit 3 and 125 Hz bit 7, not bits 2 and 3.
    EXPECT_FALSE(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 250, 0x04));
    EXPECT_EQ(HIDPPParsing::reportIntervalParameter(250, 0x08), 0x04);
    // 0x0F stops at bit 3, so 125 Hz, which needs bit 7, is refused.
    EXPECT_FALSE(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 125, 0x0F));
    EXPECT_EQ(HIDPPParsing::legacyReportRateParameter(125, 0x80), 0x03);
    // A rate outside the table is refused by both encodings, even with every bit listed.
    EXPECT_FALSE(PollingRate::makeSetReportRateRequest(0xFF, 0x0B, 2000, 0xFF));
    EXPECT_FALSE(HIDPPParsing::legacyReportRateParameter(2000, 0xFF));
}

// The list keeps the raw mask next to the rates, fastest first. 0x8B is bits 0, 1, 3 and 7, which
// gives 1000, 500, 250 and 125 Hz.
TEST(PollingRateTest, ReportRateListReadsTheWholeByte) {
    EXPECT_EQ(PollingRate::parseReportRateList(reply({0x8B})), (RateList{0x8B, {1000, 500, 250, 125}}));
    EXPECT_EQ(PollingRate::parseReportRateList(reply({0x80})), (RateList{0x80, {125}}));
    EXPECT_EQ(PollingRate::parseReportRateList(reply({0x0A})), (RateList{0x0A, {500, 250}}));
    // Bits 2 and 4 to 6 (3, 5, 6, 7 ms) stand for no rate of the table.
    EXPECT_FALSE(PollingRate::parseReportRateList(reply({0x74})));
    // Missing parameter bytes and an error reply both give no list.
    EXPECT_FALSE(PollingRate::parseReportRateList(reply({})));
    EXPECT_FALSE(PollingRate::parseReportRateList(errorReply({0x8B})));
    // On bare parameter bytes the second argument decides. With false, 0x83 reads as 1000, 500 and
    // 125 Hz; with true it is refused, just as an error reply is.
    EXPECT_EQ(PollingRate::parseReportRateList(Bytes{0x83}, false), (RateList{0x83, {1000, 500, 125}}));
    EXPECT_FALSE(PollingRate::parseReportRateList(Bytes{0x83}, true));
    // Only the first parameter byte forms the mask; the 0x01 after it is ignored.
    EXPECT_EQ(HIDPPParsing::parseReportRateMask(Bytes{0xFF, 0x01}), 0xFF);
    EXPECT_EQ(HIDPPParsing::reportRateList(0x89), (std::vector<int>{1000, 250, 125}));
}

// The current-rate byte is the interval itself, so 0x08 is 8 ms, or 125 Hz. The mask does not gate
// a nonzero byte: 4 ms reads as 250 Hz with mask 0. Values outside the table, such as 3 or 17, are
// refused rather than cut to their low bits. A zero byte reads as 1000 Hz only when bit 0 is
// listed, and with bit 0 listed no byte at all also gives 1000 Hz.
TEST(PollingRateTest, CurrentRateIsTheWholeIntervalByteInMilliseconds) {
    const struct {
        const char* name;
        Bytes params;
        uint16_t mask;
        std::optional<int> expected;
    } cases[] = {
        {"8 ms", {0x08}, 0x8B, 125},
        {"4 ms", {0x04}, 0x00, 250},
        {"2 ms", {0x02}, 0x00, 500},
        {"1 ms", {0x01}, 0x00, 1000},
        {"3 ms is no row", {0x03}, 0xFF, std::nullopt},
        {"17 ms is not 1 ms", {0x11}, 0xFF, std::nullopt},
        {"18 ms is not 2 ms", {0x12}, 0xFF, std::nullopt},
        {"24 ms is not 8 ms", {0x18}, 0xFF, std::nullopt},
        {"0 with 1 ms listed", {0x00}, 0x01, 1000},
        {"0 without 1 ms listed", {0x00}, 0x0E, std::nullopt},
        {"16 ms is not 0", {0x10}, 0x01, std::nullopt},
        {"no bytes with 1 ms listed", {}, 0x01, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HIDPPParsing::parseReportRateHz(c.params, c.mask), c.expected);
    }
    EXPECT_EQ(PollingRate::parseReportRateHz(reply({0x08}), 0x80), 125);
    EXPECT_FALSE(PollingRate::parseReportRateHz(errorReply({0x08}), 0x80));
}

// Extended rates come slowest first, with bit n standing for row n. With two bytes the mask comes
// from the second one: {0x00, 0x7F} gives all seven rows, while {0x7F, 0x00} gives none and so no
// list.
TEST(PollingRateTest, ExtendedRateList) {
    EXPECT_EQ(PollingRate::parseExtendedReportRateList(reply({0x00, 0x7F})),
              (RateList{0x7F, {125, 250, 500, 1000, 2000, 4000, 8000}}));
    // A single byte is taken as the whole mask, so 0x05 is bits 0 and 2, or 125 and 500 Hz.
    EXPECT_EQ(PollingRate::parseExtendedReportRateList(reply({0x05})), (RateList{0x05, {125, 500}}));
    // 0xC8 is bits 3, 6 and 7. Bit 7 has no row and is not kept, which leaves 0x48 with 1000 and
    // 8000 Hz.
    EXPECT_EQ(PollingRate::parseExtendedReportRateList(reply({0x00, 0xC8})), (RateList{0x48, {1000, 8000}}));
    EXPECT_FALSE(PollingRate::parseExtendedReportRateList(reply({})));
    EXPECT_FALSE(PollingRate::parseExtendedReportRateList(reply({0x7F, 0x00})));
    EXPECT_FALSE(PollingRate::parseExtendedReportRateList(errorReply({0x00, 0x7F})));
    EXPECT_EQ(PollingRate::parseExtendedReportRateList(Bytes{0x00, 0x08}, false), (RateList{0x08, {1000}}));
    EXPECT_FALSE(PollingRate::parseExtendedReportRateList(Bytes{0x00, 0x08}, true));
}

// The extended current-rate byte is a row index, accepted only when its bit is in the mask. Index
// 6 with 0x40 is 8000 Hz, index 6 with 0x3F is refused, and index 7 is no row at all.
TEST(PollingRateTest, ExtendedCurrentRate) {
    EXPECT_EQ(PollingRate::parseExtendedReportRateHz(reply({0x06}), 0x40), 8000);
    EXPECT_EQ(HIDPPParsing::parseExtendedReportRateHz(Bytes{0x00}, 0x01), 125);
    EXPECT_FALSE(HIDPPParsing::parseExtendedReportRateHz(Bytes{0x06}, 0x3F));
    EXPECT_FALSE(HIDPPParsing::parseExtendedReportRateHz(Bytes{0x07}, 0xFF));
    EXPECT_FALSE(HIDPPParsing::parseExtendedReportRateHz(Bytes{}, 0x7F));
    EXPECT_FALSE(PollingRate::parseExtendedReportRateHz(errorReply({0x06}), 0x40));
}

// The set request writes the row index, so 8000 Hz is 0x06, 125 Hz 0x00 and 1000 Hz 0x03. It is
// refused when that row's bit is not listed or the rate has no row, as with 3000 Hz.
TEST(PollingRateTest, SetExtendedRate) {
    EXPECT_EQ(PollingRate::makeSetExtendedReportRateRequest(0xFF, 0x0C, 8000, 0x40),
              padded({0x11, 0xFF, 0x0C, 0x31, 0x06}));
    EXPECT_EQ(PollingRate::makeSetExtendedReportRateRequest(0xFF, 0x0C, 125, 0x7F),
              padded({0x11, 0xFF, 0x0C, 0x31, 0x00}));
    EXPECT_EQ(PollingRate::makeSetExtendedReportRateRequest(0x01, 0x0C, 1000, 0x08),
              padded({0x11, 0x01, 0x0C, 0x31, 0x03}));
    EXPECT_FALSE(PollingRate::makeSetExtendedReportRateRequest(0xFF, 0x0C, 8000, 0x3F));
    EXPECT_FALSE(PollingRate::makeSetExtendedReportRateRequest(0xFF, 0x0C, 3000, 0x7F));
}

} // namespace
} // namespace korvel::report_rate_test

// battery, DPI and mouse-pointer messages.
#include "HIDPPTestSupport.h"

#include "hidpp/Battery.h"
#include "hidpp/BatteryStatus.h"
#include "hidpp/DPI.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/MousePointer.h"
#include "hidpp/SensorDPIList.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace korvel::battery_and_dpi_test {
namespace {

using testing::Bytes;
using testing::errorReply;
using testing::padded;
using testing::reply;

TEST(BatteryStatusTest, RawValuesAndCases) {
    // batteryStatusAllCases is indexed by raw value, so the loop checks the mapping in both
    // directions for every raw value from 0 to 6.
    ASSERT_EQ(batteryStatusAllCases.size(), 7u);
    for (uint8_t raw = 0; raw < 7; ++raw) {
        EXPECT_EQ(rawValue(batteryStatusAllCases[raw]), raw);
        EXPECT_EQ(batteryStatusFromRawValue(raw), batteryStatusAllCases[raw]);
    }
    EXPECT_EQ(batteryStatusFromRawValue(2), BatteryStatus::almostFull);
    EXPECT_EQ(batteryStatusFromRawValue(6), BatteryStatus::thermalError);
    // Raw values past the last case give an empty optional instead of a status.
    EXPECT_FALSE(batteryStatusFromRawValue(7));
    EXPECT_FALSE(batteryStatusFromRawValue(0xFF));
    EXPECT_EQ(caseName(BatteryStatus::slowRecharge), "slowRecharge");
}

// The report is long (0x11), to device 0xFF, feature index 0x06. The function byte 0x11 puts
// function 1 in the high nibble and 1 in the low nibble.
TEST(BatteryTest, Request) { EXPECT_EQ(Battery::makeGetStatusRequest(0xFF, 0x06), padded({0x11, 0xFF, 0x06, 0x11})); }

TEST(BatteryTest, ParsesUnifiedBatteryStatusByItsOwnMeaning) {
    // Parameter byte 0 is the percentage, byte 2 is the charging state and byte 1 is not read. The
    // charging state has its own numbering: 2 maps to slowRecharge and 4 maps to invalidBattery,
    // even though BatteryStatus raw values 2 and 4 mean other things. States 5 and 7, a percentage
    // over 100 and fewer than three bytes all give nullopt.
    const struct {
        const char* name;
        Bytes params;
        std::optional<Battery::Status> expected;
    } cases[] = {
        {"discharging", {0x50, 0x04, 0x00, 0x00}, Battery::Status{80, BatteryStatus::discharging}},
        {"charging", {0x55, 0x00, 0x01}, Battery::Status{85, BatteryStatus::charging}},
        {"charging slowly is not almost full",
         {0x55, 0x04, 0x02, 0x01},
         Battery::Status{85, BatteryStatus::slowRecharge}},
        {"charge complete", {0x64, 0x37, 0x03}, Battery::Status{100, BatteryStatus::charged}},
        {"charging error is not slow recharge",
         {0x30, 0x04, 0x04, 0x01},
         Battery::Status{48, BatteryStatus::invalidBattery}},
        {"status 5 is unknown", {0x55, 0x00, 0x05}, std::nullopt},
        {"status 7", {0x55, 0x00, 0x07}, std::nullopt},
        {"percentage above 100", {0x65, 0x00, 0x01}, std::nullopt},
        {"short", {0x55, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Battery::parseStatus(reply(c.params)), c.expected);
    }
    // An error reply is refused even when its parameters would parse.
    EXPECT_FALSE(Battery::parseStatus(errorReply({0x55, 0x00, 0x01})));
}

TEST(BatteryTest, LongReportReaders) {
    // The report must be long (0x11) and at least five bytes, and byte 4 is the percentage: 0x64
    // is 100 and is accepted, 0x65 is 101 and is refused.
    EXPECT_EQ(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00, 0x64}), 100);
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00, 0x65}));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00}));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x10, 0xFF, 0x06, 0x00, 0x20}));

    // Byte 1 must match the device index that is passed in, and bytes 4 and 5 are returned as the
    // pair. A zero first byte, a missing second byte or a short report all give nothing.
    const auto pair = HIDPPParsing::parseLongReportBytePair(Bytes{0x11, 0x02, 0x06, 0x00, 0x32, 0x01}, 0x02);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->first, 0x32);
    EXPECT_EQ(pair->second, 0x01);
    EXPECT_FALSE(HIDPPParsing::parseLongReportBytePair(Bytes{0x11, 0x02, 0x06, 0x00, 0x32, 0x01}, 0x03));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBytePair(Bytes{0x11, 0x02, 0x06, 0x00, 0x00, 0x01}, 0x02));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBytePair(Bytes{0x11, 0x02, 0x06, 0x00, 0x32}, 0x02));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBytePair(Bytes{0x10, 0x02, 0x06, 0x00, 0x32, 0x01}, 0x02));
}

TEST(DPITest, Requests) {
    // The function numbers are 0 for count, 1 for list, 2 for get and 3 for set, each in the high
    // nibble with 1 below it. The DPI is written big-endian: 1600 is 0x0640 and 25600 is 0x6400.
    EXPECT_EQ(DPI::makeGetSensorCountRequest(0xFF, 0x09), padded({0x11, 0xFF, 0x09, 0x01}));
    EXPECT_EQ(DPI::makeGetSensorDPIListRequest(0xFF, 0x09, 0x00), padded({0x11, 0xFF, 0x09, 0x11, 0x00}));
    EXPECT_EQ(DPI::makeGetSensorDPIRequest(0x01, 0x09, 0x01), padded({0x11, 0x01, 0x09, 0x21, 0x01}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 1600), padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x06, 0x40}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 25600),
              padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x64, 0x00}));
}

TEST(DPITest, SetRequestRefusesADPIOutsideSixteenBits) {
    // A DPI that does not fit the 16-bit word gives no request instead of wrapping to another DPI.
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 1), padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x00, 0x01}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65535),
              padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0xFF, 0xFF}));
    // 65536 + 1600 would become 0x0640, that is 1600, if it were cut to 16 bits; it must be
    // refused instead.
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65536 + 1600));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65536));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 0));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, -800));
}

TEST(DPITest, ParsesCurrentAndDefaultBehindTheSensorIndex) {
    using SensorDPI = HIDPPParsing::SensorDPI;
    // Parameter byte 0 is the sensor index and is skipped. Bytes 1–2 are the current DPI and bytes
    // 3–4 the default, both raw big-endian words with no scaling. A current value of 0 takes the
    // default, and a default that is 0 or missing takes the current value. When both are 0, the
    // result is nullopt.
    const struct {
        const char* name;
        Bytes params;
        std::optional<SensorDPI> expected;
    } cases[] = {
        {"1600 over 800", {0x00, 0x06, 0x40, 0x03, 0x20}, SensorDPI{1600, 800}},
        {"12800 with default 0 is not 50", {0x00, 0x32, 0x00, 0x00, 0x00}, SensorDPI{12800, 12800}},
        {"25600 is not 100", {0x00, 0x64, 0x00, 0x00, 0x00}, SensorDPI{25600, 25600}},
        {"32000 and up", {0x00, 0x7D, 0x00, 0x03, 0x20}, SensorDPI{32000, 800}},
        {"the largest word", {0x00, 0xFF, 0xFF, 0x03, 0x20}, SensorDPI{65535, 800}},
        {"off the 50 grid", {0x00, 0x06, 0x41, 0x03, 0x20}, SensorDPI{1601, 800}},
        {"second sensor", {0x01, 0x06, 0x40, 0x03, 0x20}, SensorDPI{1600, 800}},
        {"sensor index equal to a DPI byte", {0x06, 0x40, 0x00, 0x03, 0x20}, SensorDPI{16384, 800}},
        {"full 16-byte reply", padded({0x00, 0x0C, 0x80, 0x03, 0x20}, 16), SensorDPI{3200, 800}},
        {"current 0 stands for the default", {0x00, 0x00, 0x00, 0x06, 0x40}, SensorDPI{1600, 1600}},
        {"no default bytes", {0x00, 0x06, 0x40}, SensorDPI{1600, 1600}},
        {"both 0", padded({0x00}, 16), std::nullopt},
        {"too short for a DPI", {0x00, 0x06}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HIDPPParsing::parseSensorDPI(c.params), c.expected);
    }
    // The DPI wrapper removes the reply header before parsing and refuses error replies.
    EXPECT_EQ(DPI::parseSensorDPI(reply({0x00, 0x06, 0x40, 0x03, 0x20})), (SensorDPI{1600, 800}));
    EXPECT_FALSE(DPI::parseSensorDPI(errorReply({0x00, 0x06, 0x40, 0x03, 0x20})));
}

TEST(DPITest, EveryNonZeroSixteenBitValueIsAValidDPI) {
    // Any value from 1 to 65535 is valid. It does not need to be a multiple of 50.
    for (const int dpi : {1, 50, 801, 25600, 32000, 65535}) EXPECT_TRUE(HIDPPParsing::isValidDPI(dpi)) << dpi;
    for (const int dpi : {0, -50, 65536}) EXPECT_FALSE(HIDPPParsing::isValidDPI(dpi)) << dpi;
}

// Steps from `from` to `to` inclusive. When `to` is not on the grid, the last value is the largest
// one below it; for example, steps(100, 3988, 48) ends at 100 + 81·48 = 3988.
std::vector<int> steps(int from, int to, int step) {
    std::vector<int> values;
    for (int value = from; value <= to; value += step) values.push_back(value);
    return values;
}

// `a` is taken by value, so the caller's vector is left unchanged.
std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After the sensor byte, the parameters are read as big-endian words. A word starting with 0xE0 or
// 0xE1 is a step, given by its low bits: 0xE032 is 50, 0xE190 is 400 and 0xE12C is 300. A step
// fills the range from the word before it to the word after it and always keeps that end, so 400
// by 300 up to 1100 gives 400, 700, 1000, 1100. A zero word ends the list. A step of 0, a step
// with no value on one side, or a range that goes down keeps only the plain values. The result is
// sorted and has no repeats, and an odd trailing byte is ignored.
TEST(DPITest, ParsesListsBehindTheSensorIndex) {
    const struct {
        const char* name;
        Bytes params;
        std::vector<int> expected;
    } cases[] = {
        {"range 100, step 50, 4000", {0x00, 0x00, 0x64, 0xE0, 0x32, 0x0F, 0xA0}, steps(100, 4000, 50)},
        {"range in a full reply", padded({0x00, 0x00, 0xC8, 0xE0, 0x32, 0x1F, 0x40}, 16), steps(200, 8000, 50)},
        {"explicit 2600, 2650, 2700", padded({0x00, 0x0A, 0x28, 0x0A, 0x5A, 0x0A, 0x8C}, 16), {2600, 2650, 2700}},
        {"explicit 800, 1600, 3200", padded({0x00, 0x03, 0x20, 0x06, 0x40, 0x0C, 0x80}, 16), {800, 1600, 3200}},
        {"explicit, unsorted with a repeat", padded({0x00, 0x06, 0x40, 0x03, 0x20, 0x03, 0x20}, 16), {800, 1600}},
        {"explicit, no zero word", {0x00, 0x03, 0x20, 0x06, 0x40}, {800, 1600}},
        {"step 400 (0xE190)", padded({0x00, 0x01, 0x90, 0xE1, 0x90, 0x0F, 0xA0}, 16), steps(400, 4000, 400)},
        {"step 48, off the 50 grid", {0x00, 0x00, 0x64, 0xE0, 0x30, 0x0F, 0xA0}, joined(steps(100, 3988, 48), {4000})},
        {"two ranges", padded({0x00, 0x00, 0x64, 0xE0, 0x32, 0x03, 0xE8, 0xE0, 0x64, 0x0F, 0xA0}, 16),
         joined(steps(100, 950, 50), steps(1000, 4000, 100))},
        {"explicit values around a range",
         padded({0x00, 0x00, 0xC8, 0x01, 0x90, 0xE0, 0xC8, 0x07, 0xD0, 0x0F, 0xA0}, 16),
         joined(joined({200}, steps(400, 2000, 200)), {4000})},
        {"range stops at the last step, keeps its end",
         {0x00, 0x01, 0x90, 0xE1, 0x2C, 0x04, 0x4C},
         {400, 700, 1000, 1100}},
        {"words after the zero word are not read", {0x00, 0x03, 0x20, 0x00, 0x00, 0x06, 0x40}, {800}},
        {"step 0 adds no range", {0x00, 0x01, 0x90, 0xE0, 0x00, 0x03, 0xE8}, {400, 1000}},
        {"step before any value", {0x00, 0xE0, 0x32, 0x01, 0x90}, {400}},
        {"step at the end", {0x00, 0x01, 0x90, 0xE0, 0x32}, {400}},
        {"range going down", {0x00, 0x03, 0xE8, 0xE0, 0x32, 0x01, 0x90}, {400, 1000}},
        {"sensor byte only", {0x00}, {}},
        {"one byte after the sensor", {0x03, 0x20}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HIDPPParsing::parseDPIList(c.params), c.expected);
    }

    const Bytes range = {0x00, 0x00, 0x64, 0xE0, 0x32, 0x0F, 0xA0};
    EXPECT_EQ(DPI::parseSensorDPIList(reply(range)), steps(100, 4000, 50));
    // Passing true for the flag makes the same bytes give an empty list, just as an error reply
    // does.
    EXPECT_EQ(DPI::parseSensorDPIList(range, false), steps(100, 4000, 50));
    EXPECT_TRUE(DPI::parseSensorDPIList(range, true).empty());
    EXPECT_TRUE(DPI::parseSensorDPIList(errorReply(range)).empty());
    EXPECT_TRUE(DPI::parseSensorDPIRanges(errorReply(range)).empty());
}

// 0xE001 is a step of 1 and 0x7D00 is 32000. The range is stored as one Range, `values` holds only
// its two ends, and contains() answers from the range.
TEST(DPITest, FineRangesKeepTheirFormAndExpandWithinTheCap) {
    // 100, step 1, 32000: 31901 values, every one of them accepted by the device.
    const auto list = DPI::parseSensorDPIRanges(reply(padded({0x00, 0x00, 0x64, 0xE0, 0x01, 0x7D, 0x00}, 16)));
    EXPECT_EQ(list.ranges, (std::vector<SensorDPIList::Range>{{100, 32000, 1}}));
    EXPECT_EQ(list.values, (std::vector<int>{100, 32000}));
    for (const int dpi : {100, 101, 12345, 32000}) EXPECT_TRUE(list.contains(dpi)) << dpi;
    for (const int dpi : {99, 32001}) EXPECT_FALSE(list.contains(dpi)) << dpi;

    // expanded() thins a long range down to at most maxExpandedValues plus the end, and keeps more
    // than half that many. Raising the cap to 40000 lets all 31901 values through.
    const auto values = list.expanded();
    EXPECT_LE(values.size(), SensorDPIList::maxExpandedValues + 1);
    EXPECT_GT(values.size(), SensorDPIList::maxExpandedValues / 2);
    EXPECT_EQ(values.front(), 100);
    EXPECT_EQ(values.back(), 32000);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end());
    EXPECT_EQ(list.expanded(40000).size(), 31901u);

    // Thinned steps stay on the device's grid.
    const auto stepped = SensorDPIList::parse(Bytes{0x00, 0x00, 0x64, 0xE0, 0x07, 0x7D, 0x00});
    for (const int dpi : stepped.expanded(100)) EXPECT_TRUE(stepped.contains(dpi)) << dpi;
    EXPECT_EQ(stepped.expanded(100).back(), 32000);
}

TEST(MousePointerTest, ParsesPointerDPI) {
    // Bytes 0–1 are a big-endian DPI, and at least three bytes are required; 0x7D00 is 32000. A
    // DPI of 0 and error replies are refused.
    EXPECT_EQ(MousePointer::parseMousePointerDPI(reply({0x03, 0x20, 0x00})), 800);
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(reply({0x03, 0x20})));
    EXPECT_EQ(MousePointer::parseMousePointerDPI(reply({0x7D, 0x00, 0x00})), 32000);
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(reply({0x00, 0x00, 0x00})));
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(errorReply({0x03, 0x20, 0x00})));
}

} // namespace
} // namespace korvel::battery_and_dpi_test

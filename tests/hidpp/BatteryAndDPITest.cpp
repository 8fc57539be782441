// battery, DPI and mouse-pointer messages.
#include "HIDPPTestSupport.h"

#include "hidpp/Battery.h"
#include "hidpp/BatteryStatus.h"
#include "hidpp/DPI.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/MousePointer.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using testing::Bytes;
using testing::errorReply;
using testing::padded;
using testing::reply;

TEST(BatteryStatusTest, RawValuesAndCases) {
    ASSERT_EQ(batteryStatusAllCases.size(), 7u);
    for (uint8_t raw = 0; raw < 7; ++raw) {
        EXPECT_EQ(rawValue(batteryStatusAllCases[raw]), raw);
        EXPECT_EQ(batteryStatusFromRawValue(raw), batteryStatusAllCases[raw]);
    }
    EXPECT_EQ(batteryStatusFromRawValue(2), BatteryStatus::almostFull);
    EXPECT_EQ(batteryStatusFromRawValue(6), BatteryStatus::thermalError);
    EXPECT_FALSE(batteryStatusFromRawValue(7));
    EXPECT_FALSE(batteryStatusFromRawValue(0xFF));
    EXPECT_EQ(caseName(BatteryStatus::slowRecharge), "slowRecharge");
}

TEST(BatteryTest, Request) { EXPECT_EQ(Battery::makeGetStatusRequest(0xFF, 0x06), padded({0x11, 0xFF, 0x06, 0x11})); }

TEST(BatteryTest, ParsesStatus) {
    EXPECT_EQ(Battery::parseStatus(reply({0x55, 0x00, 0x01})), (Battery::Status{85, BatteryStatus::charging}));
    EXPECT_EQ(Battery::parseStatus(reply({0x64, 0x37, 0x03})), (Battery::Status{100, BatteryStatus::charged}));
    EXPECT_FALSE(Battery::parseStatus(reply({0x65, 0x00, 0x01})));
    EXPECT_FALSE(Battery::parseStatus(reply({0x55, 0x00, 0x07})));
    EXPECT_FALSE(Battery::parseStatus(reply({0x55, 0x00})));
    EXPECT_FALSE(Battery::parseStatus(errorReply({0x55, 0x00, 0x01})));
}

TEST(BatteryTest, LongReportReaders) {
    EXPECT_EQ(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00, 0x64}), 100);
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00, 0x65}));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x11, 0xFF, 0x06, 0x00}));
    EXPECT_FALSE(HIDPPParsing::parseLongReportBatteryPercent(Bytes{0x10, 0xFF, 0x06, 0x00, 0x20}));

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
    EXPECT_EQ(DPI::makeGetSensorCountRequest(0xFF, 0x09), padded({0x11, 0xFF, 0x09, 0x01}));
    EXPECT_EQ(DPI::makeGetSensorDPIListRequest(0xFF, 0x09, 0x00), padded({0x11, 0xFF, 0x09, 0x11, 0x00}));
    EXPECT_EQ(DPI::makeGetSensorDPIRequest(0x01, 0x09, 0x01), padded({0x11, 0x01, 0x09, 0x21, 0x01}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 1600), padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x06, 0x40}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 25600),
              padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x64, 0x00}));
}

TEST(DPITest, SetRequestRefusesADPIOutsideSixteenBits) {
    // Mend: a DPI that does not fit 1...65535 gives no request instead of wrapping to another DPI.
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 1), padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0x00, 0x01}));
    EXPECT_EQ(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65535),
              padded({0x11, 0xFF, 0x09, 0x31, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65536 + 1600));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 65536));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, 0));
    EXPECT_FALSE(DPI::makeSetSensorDPIRequest(0xFF, 0x09, 0x00, -800));
}

TEST(DPITest, ParsesCurrentAndDefault) {
    using SensorDPI = HIDPPParsing::SensorDPI;
    EXPECT_EQ(HIDPPParsing::parseSensorDPI(Bytes{0x00, 0x06, 0x40, 0x03, 0x20}), (SensorDPI{1600, 800}));
    EXPECT_EQ(HIDPPParsing::parseSensorDPI(Bytes{0x06, 0x40, 0x00, 0x00}), (SensorDPI{1600, 1600}));
    EXPECT_EQ(HIDPPParsing::parseSensorDPI(Bytes{0x00, 0x00, 0x06, 0x40}), (SensorDPI{1600, 1600}));
    EXPECT_EQ(HIDPPParsing::parseSensorDPI(Bytes{0x06, 0x40, 0x03, 0x20}), (SensorDPI{1600, 800}));
    EXPECT_FALSE(HIDPPParsing::parseSensorDPI(Bytes{0x06, 0x41, 0x03, 0x20}));
    EXPECT_FALSE(HIDPPParsing::parseSensorDPI(Bytes{0x06, 0x40, 0x03}));
    // Full 16-byte reply [sensor, DPI, default, zeros...]: offset 0 gives nothing valid, offset 1 does.
    EXPECT_EQ(HIDPPParsing::parseSensorDPI(padded({0x00, 0x0C, 0x80, 0x03, 0x20}, 16)), (SensorDPI{3200, 800}));
    EXPECT_EQ(DPI::parseSensorDPI(reply({0x00, 0x06, 0x40, 0x03, 0x20})), (SensorDPI{1600, 800}));
    EXPECT_FALSE(DPI::parseSensorDPI(errorReply({0x00, 0x06, 0x40, 0x03, 0x20})));
}

TEST(DPITest, ParsesRangeLists) {
    // Sensor 0, 100, 0xE000 | 50, 4000: the short-step range on the bytes behind the sensor byte.
    const Bytes range = {0x00, 0x00, 0x64, 0xE0, 0x32, 0x0F, 0xA0};
    const auto values = HIDPPParsing::parseDPIList(range);
    ASSERT_EQ(values.size(), 79u);
    EXPECT_EQ(values.front(), 100);
    EXPECT_EQ(values[1], 150);
    EXPECT_EQ(values.back(), 4000);
    EXPECT_EQ(DPI::parseSensorDPIList(reply(range)), values);
    EXPECT_EQ(DPI::parseSensorDPIList(range, false), values);
    EXPECT_TRUE(DPI::parseSensorDPIList(range, true).empty());
    EXPECT_TRUE(DPI::parseSensorDPIList(errorReply(range)).empty());

    // A step of 48 is not a multiple of 50: no range, the list reading keeps 100 and 4000.
    EXPECT_EQ(HIDPPParsing::parseDPIList(Bytes{0x00, 0x00, 0x64, 0xE0, 0x30, 0x0F, 0xA0}),
              (std::vector<int>{100, 4000}));
}

TEST(DPITest, ParsesLongStepRange) {
    // [0xE0, min 400, max 1000, step 200].
    EXPECT_EQ(HIDPPParsing::parseDPIRange(Bytes{0xE0, 0x01, 0x90, 0x03, 0xE8, 0x00, 0xC8}),
              (std::vector<int>{400, 600, 800, 1000}));
    // A range stops at the last value not above max.
    EXPECT_EQ(HIDPPParsing::makeDPIRange(400, 1100, 300), (std::vector<int>{400, 700, 1000}));
    EXPECT_FALSE(HIDPPParsing::makeDPIRange(400, 1000, 5050));
    EXPECT_FALSE(HIDPPParsing::makeDPIRange(400, 1000, 0));
    EXPECT_FALSE(HIDPPParsing::makeDPIRange(1000, 400, 50));
    EXPECT_FALSE(HIDPPParsing::makeDPIRange(25, 400, 50));
    EXPECT_EQ(HIDPPParsing::makeDPIRange(400, 400, 5000), (std::vector<int>{400}));
}

TEST(DPITest, ParsesWordLists) {
    // 16 bytes: sensor 0, 800, 1600, 3200, zeros; the offset-0 reading yields nothing valid.
    EXPECT_EQ(HIDPPParsing::parseDPIList(padded({0x00, 0x03, 0x20, 0x06, 0x40, 0x0C, 0x80}, 16)),
              (std::vector<int>{800, 1600, 3200}));
    // A repeated 800 is kept once; values are sorted.
    EXPECT_EQ(HIDPPParsing::parseDPIList(padded({0x00, 0x06, 0x40, 0x03, 0x20, 0x03, 0x20}, 16)),
              (std::vector<int>{800, 1600}));
    // Read to the last byte without a zero word (odd count, offset 1).
    EXPECT_EQ(HIDPPParsing::parseDPIList(Bytes{0x00, 0x03, 0x20, 0x06, 0x40}), (std::vector<int>{800, 1600}));
    // Without a sensor byte (even count, no trailing zero word).
    EXPECT_EQ(HIDPPParsing::parseDPIList(Bytes{0x03, 0x20, 0x06, 0x40}), (std::vector<int>{800, 1600}));
    EXPECT_TRUE(HIDPPParsing::parseDPIList(Bytes{0x03, 0x20}).empty());
    EXPECT_TRUE(HIDPPParsing::parseDPIWords(Bytes{0x03}).empty());
    EXPECT_EQ(HIDPPParsing::parseDPIWords(Bytes{0x03, 0x20, 0x00, 0x00, 0x06, 0x40}), (std::vector<int>{800}));
}

TEST(MousePointerTest, ParsesPointerDPI) {
    EXPECT_EQ(MousePointer::parseMousePointerDPI(reply({0x03, 0x20, 0x00})), 800);
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(reply({0x03, 0x20})));
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(reply({0x03, 0x21, 0x00})));
    EXPECT_FALSE(MousePointer::parseMousePointerDPI(errorReply({0x03, 0x20, 0x00})));
}

} // namespace
} // namespace korvel

// wheel, onboard-profile and device-name messages.
#include "HIDPPTestSupport.h"

#include "hidpp/DPI.h"
#include "hidpp/DeviceName.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"
#include "hidpp/WheelMode.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::wheel_profile_name_test {
namespace {

using testing::Bytes;
using testing::errorReply;
using testing::padded;
using testing::reply;

// The threshold byte follows the mode byte. No threshold writes 20 (0x14); 0 is raised to 1 and 60
// lowered to 49 (0x31). With 30 passed, ratcheted writes mode 2 and 0xFF, and free spin writes
// mode 1 and 0.
TEST(WheelModeTest, SetSmartShiftWritesTheRatchetModeExplicitly) {
    // Wheel mode 0 would mean "keep the current mode"; SmartShift and ratcheted write mode 2.
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0xFF, 0x0E, SmartShiftMode::smartShift, std::nullopt),
              padded({0x11, 0xFF, 0x0E, 0x11, 0x02, 0x14}));
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0xFF, 0x0E, SmartShiftMode::smartShift, 0),
              padded({0x11, 0xFF, 0x0E, 0x11, 0x02, 0x01}));
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0xFF, 0x0E, SmartShiftMode::smartShift, 60),
              padded({0x11, 0xFF, 0x0E, 0x11, 0x02, 0x31}));
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0x02, 0x0E, SmartShiftMode::smartShift, 10),
              padded({0x11, 0x02, 0x0E, 0x11, 0x02, 0x0A}));
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0xFF, 0x0E, SmartShiftMode::ratcheted, 30),
              padded({0x11, 0xFF, 0x0E, 0x11, 0x02, 0xFF}));
    EXPECT_EQ(WheelMode::makeSetSmartShiftRequest(0xFF, 0x0E, SmartShiftMode::freeSpin, 30),
              padded({0x11, 0xFF, 0x0E, 0x11, 0x01, 0x00}));
}

// Reading mirrors that. Mode 1 is free spin with no threshold. Mode 2 with 0, 10 or 49 is
// SmartShift, with 0 read as 1. Mode 2 with 50 (0x32) or 0xFF is ratcheted, reported as 50. Both
// bytes must be present.
TEST(WheelModeTest, ParsesSmartShiftState) {
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x01, 0x0A})), (SmartShiftState{SmartShiftMode::freeSpin, {}}));
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x02, 0x0A})), (SmartShiftState{SmartShiftMode::smartShift, 10}));
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x02, 0x00})), (SmartShiftState{SmartShiftMode::smartShift, 1}));
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x02, 0x31})), (SmartShiftState{SmartShiftMode::smartShift, 49}));
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x02, 0x32})), (SmartShiftState{SmartShiftMode::ratcheted, 50}));
    EXPECT_EQ(WheelMode::parseSmartShiftState(reply({0x02, 0xFF})), (SmartShiftState{SmartShiftMode::ratcheted, 50}));
    EXPECT_FALSE(WheelMode::parseSmartShiftState(reply({0x02})));
    EXPECT_FALSE(WheelMode::parseSmartShiftState(errorReply({0x02, 0x0A})));
    // On bare bytes, false parses them as a normal reply, and true refuses them as an error reply
    // is refused.
    EXPECT_EQ(WheelMode::parseSmartShiftState(Bytes{0x02, 0x14}, false),
              (SmartShiftState{SmartShiftMode::smartShift, 20}));
    EXPECT_FALSE(WheelMode::parseSmartShiftState(Bytes{0x02, 0x14}, true));
}

// The three fields map to bits 0, 1 and 2 in field order, so {false, true, true} is 0x06. Reading
// 0xF9 looks only at those bits and gives {true, false, false}.
TEST(WheelModeTest, HighResolutionWheel) {
    EXPECT_EQ(WheelMode::makeSetHiResWheelModeRequest(0xFF, 0x0F, HiResWheelState{false, true, true}),
              padded({0x11, 0xFF, 0x0F, 0x21, 0x06}));
    EXPECT_EQ(WheelMode::makeSetHiResWheelModeRequest(0xFF, 0x0F, HiResWheelState{true, false, false}),
              padded({0x11, 0xFF, 0x0F, 0x21, 0x01}));
    EXPECT_EQ(WheelMode::makeSetHiResWheelModeRequest(0xFF, 0x0F, HiResWheelState{true, true, true}),
              padded({0x11, 0xFF, 0x0F, 0x21, 0x07}));
    EXPECT_EQ(WheelMode::parseHiResWheelState(reply({0x06})), (HiResWheelState{false, true, true}));
    EXPECT_EQ(WheelMode::parseHiResWheelState(reply({0xF9})), (HiResWheelState{true, false, false}));
    EXPECT_FALSE(WheelMode::parseHiResWheelState(reply({})));
    EXPECT_FALSE(WheelMode::parseHiResWheelState(errorReply({0x06})));
    EXPECT_EQ(WheelMode::parseHiResWheelState(Bytes{0x02}, false), (HiResWheelState{false, true, false}));
}

// These builders take any feature index, so the requests on 0x0E and 0x0F come out with the same
// function bytes as on the report-rate feature.
TEST(WheelModeTest, StateReadsReuseTheParameterlessBuilders) {
    EXPECT_EQ(PollingRate::makeGetReportRateListRequest(0xFF, 0x0E), padded({0x11, 0xFF, 0x0E, 0x01}));
    EXPECT_EQ(PollingRate::makeGetReportRateRequest(0xFF, 0x0F), padded({0x11, 0xFF, 0x0F, 0x11}));
}

// Onboard is raw 1 and host is raw 2 in both directions; 0, 3 and an empty reply give no mode.
TEST(OnboardProfilesTest, RequestsAndMode) {
    EXPECT_EQ(OnboardProfiles::makeSetModeRequest(0xFF, 0x10, OnboardProfileMode::host),
              padded({0x11, 0xFF, 0x10, 0x11, 0x02}));
    EXPECT_EQ(OnboardProfiles::makeSetModeRequest(0x01, 0x10, OnboardProfileMode::onboard),
              padded({0x11, 0x01, 0x10, 0x11, 0x01}));
    EXPECT_EQ(OnboardProfiles::makeGetModeRequest(0xFF, 0x10), padded({0x11, 0xFF, 0x10, 0x21}));
    EXPECT_EQ(OnboardProfiles::parseMode(reply({0x01})), OnboardProfileMode::onboard);
    EXPECT_EQ(OnboardProfiles::parseMode(reply({0x02})), OnboardProfileMode::host);
    EXPECT_FALSE(OnboardProfiles::parseMode(reply({0x00})));
    EXPECT_FALSE(OnboardProfiles::parseMode(reply({0x03})));
    EXPECT_FALSE(OnboardProfiles::parseMode(reply({})));
    EXPECT_FALSE(OnboardProfiles::parseMode(errorReply({0x02})));
    EXPECT_EQ(rawValue(OnboardProfileMode::host), 2);
    EXPECT_FALSE(onboardProfileModeFromRawValue(0));
    EXPECT_EQ(onboardProfileModeFromRawValue(1), OnboardProfileMode::onboard);
}

TEST(DeviceNameTest, Requests) {
    EXPECT_EQ(DeviceName::maxChunkLength, 16);
    // The chunk request carries its third argument as its only parameter byte.
    EXPECT_EQ(DeviceName::makeGetNameChunkRequest(0xFF, 0x03, 0x10), padded({0x11, 0xFF, 0x03, 0x11, 0x10}));
    // The name length read is function 0 without parameters.
    EXPECT_EQ(DPI::makeGetSensorCountRequest(0xFF, 0x03), padded({0x11, 0xFF, 0x03, 0x01}));
}

// The length is the first parameter byte; a missing byte or an error reply gives none.
TEST(DeviceNameTest, ParsesLength) {
    EXPECT_EQ(DeviceName::parseNameLength(reply({0x0C})), 12);
    EXPECT_FALSE(DeviceName::parseNameLength(reply({})));
    EXPECT_FALSE(DeviceName::parseNameLength(errorReply({0x0C})));
}

// The second argument is how many characters are wanted, and the result stops at that count or at
// the first zero byte, whichever comes first. So 20 yields the twelve characters before the
// padding and 5 yields five. Zero or a negative count gives an empty string, and a non-ASCII byte
// inside the counted part makes the whole chunk fail.
TEST(DeviceNameTest, ParsesChunks) {
    Bytes chunk;
    for (char c : std::string("MX Master 3S")) chunk.push_back(static_cast<uint8_t>(c));
    chunk.resize(16, 0);
    EXPECT_EQ(DeviceName::parseNameChunk(reply(chunk), 20), "MX Master 3S");
    EXPECT_EQ(DeviceName::parseNameChunk(reply(chunk), 5), "MX Ma");
    EXPECT_EQ(DeviceName::parseNameChunk(reply(chunk), 0), "");
    EXPECT_EQ(DeviceName::parseNameChunk(reply(chunk), -3), "");
    // A zero in the first byte ends the name at once, even with text after it.
    EXPECT_EQ(DeviceName::parseNameChunk(reply(padded({0x00, 'M', 'X'}, 16)), 16), "");
    Bytes accented = chunk;
    accented[3] = 0xE9;
    EXPECT_FALSE(DeviceName::parseNameChunk(reply(accented), 20));
    // A non-ASCII byte beyond the wanted length is not read.
    EXPECT_EQ(DeviceName::parseNameChunk(reply(accented), 3), "MX ");
    EXPECT_FALSE(DeviceName::parseNameChunk(errorReply(chunk), 20));
}

} // namespace
} // namespace korvel::wheel_profile_name_test

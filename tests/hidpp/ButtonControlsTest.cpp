// button control messages and control names.
#include "HIDPPTestSupport.h"

#include "hidpp/FAPRequest.h"
#include "hidpp/HIDPPParsing.h"

#include <gtest/gtest.h>

namespace korvel::button_controls_test {
namespace {

using testing::Bytes;
using testing::padded;
using ControlInfo = HIDPPParsing::ControlInfo;
using ControlReporting = HIDPPParsing::ControlReporting;

TEST(ButtonControlsTest, ControlCount) {
    // Both parsers take the count from byte 0, and an empty buffer gives nothing.
    EXPECT_EQ(HIDPPParsing::parseControlCount(Bytes{0x08, 0x00}), 8);
    EXPECT_FALSE(HIDPPParsing::parseControlCount(Bytes{}));
    EXPECT_EQ(HIDPPParsing::parseControlCountValue(Bytes{0x0B}), 11);
    EXPECT_FALSE(HIDPPParsing::parseControlCountValue(Bytes{}));
}

TEST(ButtonControlsTest, ControlInfoUsesTheRealLayout) {
    // cid, tid, flags (one byte p[4]), position p[5], group p[6], gmask p[7], additional flags p[8].
    EXPECT_EQ(HIDPPParsing::parseControlInfo(Bytes{0x00, 0x50, 0x00, 0x38, 0x01, 0x00, 0x00, 0x01, 0x00}),
              (ControlInfo{0x50, 0x38, 0x01, 0, 0, 1, 0}));
    // Back button of an MX Master 3S: flags 0x31 (mouse, reprogrammable, divertable), position 2, group 1,
    // gmask 0x03, additional flags 0x01 (raw XY).
    EXPECT_EQ(HIDPPParsing::parseControlInfo(padded({0x00, 0x53, 0x00, 0x3A, 0x31, 0x02, 0x01, 0x03, 0x01}, 16)),
              (ControlInfo{0x53, 0x3A, 0x31, 2, 1, 3, 1}));
    EXPECT_EQ(
        HIDPPParsing::parseControlInfo(Bytes{0x00, 0xC3, 0x00, 0xD7, 0xB1, 0x05, 0x02, 0x06, 0x0B})->additionalFlags,
        0x0B);
    // Eight bytes are one short of the additional-flags byte, and a control id of 0 is refused.
    EXPECT_FALSE(HIDPPParsing::parseControlInfo(Bytes{0x00, 0x50, 0x00, 0x38, 0x01, 0x00, 0x00, 0x01}));
    EXPECT_FALSE(HIDPPParsing::parseControlInfo(Bytes{0x00, 0x00, 0x00, 0x38, 0x01, 0x00, 0x00, 0x01, 0x00}));
}

TEST(ButtonControlsTest, ControlReporting) {
    // Bytes 0–1 are the control id, bit 0 of byte 2 is divert, and bytes 3–4 are the remap target.
    // A target that is 0 or equal to the control's own id reads as "not remapped". In the 0xFE
    // case bit 0 is clear, so divert is false. Five bytes are required.
    EXPECT_EQ(HIDPPParsing::parseControlReporting(Bytes{0x00, 0xC3, 0x01, 0x00, 0x00}),
              (ControlReporting{true, std::nullopt}));
    EXPECT_EQ(HIDPPParsing::parseControlReporting(Bytes{0x00, 0xC3, 0x00, 0x00, 0xC3}),
              (ControlReporting{false, std::nullopt}));
    EXPECT_EQ(HIDPPParsing::parseControlReporting(Bytes{0x00, 0x53, 0x00, 0x00, 0x56}),
              (ControlReporting{false, 0x56}));
    EXPECT_EQ(HIDPPParsing::parseControlReporting(Bytes{0x00, 0x53, 0xFE, 0x01, 0x56}),
              (ControlReporting{false, 0x0156}));
    EXPECT_FALSE(HIDPPParsing::parseControlReporting(Bytes{0x00, 0xC3, 0x01, 0x00}));
}

TEST(ButtonControlsTest, SetReportingWritesTheOwnIDWhenNoTargetIsGiven) {
    // A target of 0 leaves an existing remap in place, so "no remap" writes the control's own id.
    EXPECT_EQ(HIDPPParsing::makeSetControlReportingParams(0x00C3, std::nullopt, true),
              (Bytes{0x00, 0xC3, 0x03, 0x00, 0xC3}));
    EXPECT_EQ(HIDPPParsing::makeSetControlReportingParams(0x00C3, std::nullopt, false),
              (Bytes{0x00, 0xC3, 0x02, 0x00, 0xC3}));
    EXPECT_EQ(HIDPPParsing::makeSetControlReportingParams(0x00C3, 0x0052, false),
              (Bytes{0x00, 0xC3, 0x02, 0x00, 0x52}));
    EXPECT_EQ(HIDPPParsing::makeSetControlReportingParams(0x01A0, 0x0153, true), (Bytes{0x01, 0xA0, 0x03, 0x01, 0x53}));
    // What the set writes without a target reads back as "not remapped".
    const auto written = HIDPPParsing::makeSetControlReportingParams(0x0053, std::nullopt, false);
    EXPECT_EQ(HIDPPParsing::parseControlReporting(written), (ControlReporting{false, std::nullopt}));
}

TEST(ButtonControlsTest, SetReportingRequestBytes) {
    const auto params = HIDPPParsing::makeSetControlReportingParams(0x0053, 0x0056, false);
    // build takes the device index, feature index, function 3 and software id 1, which gives the
    // function byte 0x31.
    EXPECT_EQ(FAPRequest::build(0xFF, 0x08, 3, 1, params),
              padded({0x11, 0xFF, 0x08, 0x31, 0x00, 0x53, 0x02, 0x00, 0x56}));
}

TEST(ButtonControlsTest, ControlNames) {
    // 0x0054 and 0x0056 both map to "Forward".
    const std::pair<int, const char*> rows[] = {
        {0x0050, "Left Click"},
        {0x0051, "Right Click"},
        {0x0052, "Middle Click"},
        {0x0053, "Back"},
        {0x0054, "Forward"},
        {0x0055, "Middle Button"},
        {0x0056, "Forward"},
        {0x005B, "Button 8"},
        {0x005D, "Button 9"},
        {0x00C3, "Gesture Button"},
        {0x00C4, "Mode Shift Button"},
        {0x00D0, "DPI Down"},
        {0x00D1, "DPI Up"},
        {0x00D7, "Virtual Gesture Button"},
        {0x00D8, "Cursor Long Press"},
        {0x00E0, "Volume Up"},
        {0x00E1, "Volume Down"},
        {0x00E2, "Mute"},
        {0x00E3, "Play/Pause"},
        {0x00E4, "Next Track"},
        {0x00E5, "Previous Track"},
        {0x01A0, "Actions Ring Button"},
    };
    for (const auto& [id, name] : rows) EXPECT_EQ(HIDPPParsing::controlName(id), name);
    // An id with no name is shown as "Button 0x" followed by four uppercase hex digits, so 0x5A
    // becomes 0x005A.
    EXPECT_EQ(HIDPPParsing::controlName(0x0100), "Button 0x0100");
    EXPECT_EQ(HIDPPParsing::controlName(0x01A1), "Button 0x01A1");
    EXPECT_EQ(HIDPPParsing::controlName(0x5A), "Button 0x005A");
}

} // namespace
} // namespace korvel::button_controls_test

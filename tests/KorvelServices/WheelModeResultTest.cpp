/*
 * Checks the wheel-mode setting texts and the JSON of several device results: wheel mode, battery,
 * DPI, polling rate and profiles. The wheel-mode, battery, DPI and polling-rate results treat
 * every member as optional. An empty object decodes to the default value, and a default value
 * encodes to an empty object. Wrongly typed or unknown values throw JSONDecodingError. Profiles
 * differ: every member of every profile, and of every DPI setting, is required.
 */
#include "KorvelServices/WheelModeResult.h"
#include "KorvelServices/BatteryResult.h"
#include "KorvelServices/DPIResult.h"
#include "KorvelServices/JSONDecodingError.h"
#include "KorvelServices/PollingRateResult.h"
#include "KorvelServices/ProfilesResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::wheel_mode_result_test {
namespace {

using nlohmann::json;
using Mode = WheelModeSetting;

TEST(WheelModeSettingTest, RawTextsAreExact) {
    // All cases are listed in this fixed order.
    EXPECT_EQ(wheelModeSettingAllCases, (std::array{Mode::freeSpin, Mode::smartShift, Mode::ratcheted}));
    const struct {
        const char* text;
        std::optional<Mode> mode;
    } cases[] = {
        {"freeSpin", Mode::freeSpin}, {"smartShift", Mode::smartShift}, {"ratcheted", Mode::ratcheted},
        {"SmartShift", std::nullopt}, {" smartShift", std::nullopt},    {"smartShift ", std::nullopt},
        {"", std::nullopt},
    };
    // Matching is exact: wrong case, a leading or trailing space, or empty text all give no mode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wheelModeSettingFromRawValue(c.text), c.mode);
    }
    // Each SmartShift mode maps to a wheel-mode setting whose raw text equals the mode's case
    // name, and that setting maps back to the same mode.
    for (const auto mode : smartShiftModeAllCases) {
        EXPECT_EQ(rawValue(wheelModeSetting(mode)), caseName(mode));
        EXPECT_EQ(smartShiftMode(wheelModeSetting(mode)), mode);
    }
}

TEST(WheelModeResultTest, RoundTripsAndComparesEveryField) {
    const WheelModeResult full{Mode::smartShift, 50, std::vector{Mode::freeSpin, Mode::smartShift, Mode::ratcheted},
                               true, false};
    const json written = full.toJSON();
    // Members are written under these names, with modes as their raw texts.
    EXPECT_EQ(written, json::parse(R"({"currentMode":"smartShift","threshold":50,
        "supportedModes":["freeSpin","smartShift","ratcheted"],"hiResScrollEnabled":true,"scrollInverted":false})"));
    EXPECT_EQ(WheelModeResult::fromJSON(written), full);
    EXPECT_EQ(WheelModeResult::fromJSON(json::object()), WheelModeResult{});
    EXPECT_EQ(WheelModeResult{}.toJSON(), json::object());

    auto absentInversion = full;
    absentInversion.scrollInverted.reset();
    // Equality compares scrollInverted too, so dropping only that member makes the two values
    // differ.
    EXPECT_NE(absentInversion, full);

    // An unknown mode, alone or inside supportedModes, fails, and so does a string where a bool is
    // expected.
    EXPECT_THROW(WheelModeResult::fromJSON({{"currentMode", "SmartShift"}}), JSONDecodingError);
    EXPECT_THROW(WheelModeResult::fromJSON({{"supportedModes", {"freeSpin", "spinning"}}}), JSONDecodingError);
    EXPECT_THROW(WheelModeResult::fromJSON({{"hiResScrollEnabled", "yes"}}), JSONDecodingError);
    // Null members decode as absent.
    EXPECT_EQ(WheelModeResult::fromJSON({{"currentMode", nullptr}, {"threshold", nullptr}}), WheelModeResult{});
}

TEST(BatteryResultTest, StatusTextsAndEmptyRecord) {
    const struct {
        uint8_t wire;
        const char* text;
    } cases[] = {
        {0, "discharging"},   {1, "charging"},        {2, "almost_full"},   {3, "charged"},
        {4, "slow_recharge"}, {5, "invalid_battery"}, {6, "thermal_error"},
    };
    // Wire values 0 to 6 map to these snake_case texts; an absent status gives no text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BatteryResult::statusText(batteryStatusFromRawValue(c.wire)), c.text);
    }
    EXPECT_EQ(BatteryResult::statusText(std::nullopt), std::nullopt);

    EXPECT_EQ(BatteryResult{}.toJSON(), json::object());
    EXPECT_EQ(BatteryResult::fromJSON(json::object()), BatteryResult{});
    const BatteryResult full{15, "discharging", "Work Mouse"};
    EXPECT_EQ(BatteryResult::fromJSON(full.toJSON()), full);
    // The percentage must be a number; its text form is rejected.
    EXPECT_THROW(BatteryResult::fromJSON({{"percentage", "15"}}), JSONDecodingError);
}

TEST(DPIResultTest, OptionalListsRoundTripAndRejectWrongTypes) {
    const DPIResult dpi{1600, 1000, std::vector<int64_t>{400, 800, 1600, 3200}};
    EXPECT_EQ(DPIResult::fromJSON(dpi.toJSON()), dpi);
    // A null list decodes as absent, while an empty array stays a present empty list, so the two
    // are not equal.
    EXPECT_EQ(DPIResult::fromJSON({{"supportedValues", nullptr}}), DPIResult{});
    EXPECT_EQ(DPIResult::fromJSON({{"supportedValues", json::array()}}).supportedValues, std::vector<int64_t>{});
    EXPECT_THROW(DPIResult::fromJSON({{"supportedValues", {400, "800"}}}), JSONDecodingError);
    // Values must be integers: 1600.5 is rejected, and so is text inside the list.
    EXPECT_THROW(DPIResult::fromJSON({{"currentDPI", 1600.5}}), JSONDecodingError);

    const PollingRateResult rate{500, std::vector<int64_t>{125, 250, 500, 1000}};
    EXPECT_EQ(PollingRateResult::fromJSON(rate.toJSON()), rate);
    EXPECT_EQ(PollingRateResult{}.toJSON(), json::object());
    // supportedHz must be a list, not a single number.
    EXPECT_THROW(PollingRateResult::fromJSON({{"supportedHz", 500}}), JSONDecodingError);
}

TEST(ProfilesResultTest, EveryFieldIsRequired) {
    // Two profiles, each with a name, an active flag, DPI settings as sensor-index and DPI pairs,
    // and a polling rate.
    const ProfilesResult profiles{{{"Work", true, {{0, 1600}}, 500}, {"Game", false, {{0, 3200}, {1, 800}}, 1000}}};
    const json written = profiles.toJSON();
    EXPECT_EQ(written["profiles"][1]["dpiSettings"][1], json::parse(R"({"sensorIndex":1,"dpi":800})"));
    EXPECT_EQ(ProfilesResult::fromJSON(json::parse(written.dump())), profiles);

    // Each profile member is required; removing any one from the first profile fails the whole
    // decode.
    for (const char* key : {"name", "isActive", "dpiSettings", "pollingRateHz"}) {
        SCOPED_TRACE(key);
        json input = written;
        input["profiles"][0].erase(key);
        EXPECT_THROW(ProfilesResult::fromJSON(input), JSONDecodingError);
    }
    json missingDPI = written;
    missingDPI["profiles"][1]["dpiSettings"][0].erase("dpi");
    EXPECT_THROW(ProfilesResult::fromJSON(missingDPI), JSONDecodingError);
    // The profiles list itself is required.
    EXPECT_THROW(ProfilesResult::fromJSON(json::object()), JSONDecodingError);
}

} // namespace
} // namespace korvel::wheel_mode_result_test

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "KorvelDeviceRuntime/BatteryStatusText.h"
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

namespace korvel::runtime_error_messages_test {
namespace {

using State = HIDPermissions::InputMonitoringState;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(RuntimeErrorMessagesTest, InputMonitoringHintFollowsThePermission) {
    const std::string notEnabled = RuntimeErrorMessages::inputMonitoringNotEnabled;
    const std::string notConfirmed = RuntimeErrorMessages::inputMonitoringNotConfirmed;
    const struct {
        State state;
        std::string expected;
    } cases[] = {
        {State::granted, "No receiver found"},
        {State::denied, "No receiver found " + notEnabled},
        {State::unknown, "No receiver found " + notConfirmed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RuntimeErrorMessages::appendingInputMonitoringHint("No receiver found", c.state), c.expected);
    }
    EXPECT_TRUE(notEnabled.starts_with("Device access is not enabled for Korvel."));
    EXPECT_TRUE(notConfirmed.starts_with("Device access permission is not confirmed for Korvel."));
}

// Linux grants access through the udev rule: both texts name it and the exact command that
// installs it, and end with the replug that applies it (no restart of Korvel).
TEST(RuntimeErrorMessagesTest, PermissionTextsNameTheUdevRuleItsCommandAndTheReplug) {
    for (const std::string text :
         {RuntimeErrorMessages::inputMonitoringNotEnabled, RuntimeErrorMessages::inputMonitoringNotConfirmed}) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(UdevRule::rulePath), std::string::npos);
        EXPECT_NE(text.find(std::string("(") + UdevRule::installCommand + ")"), std::string::npos);
        EXPECT_TRUE(endsWith(text, "then unplug and replug the receiver."));
        for (const char* macPlace : {"macOS", "System Settings", "Korvel.app", "quit", "reopen"}) {
            EXPECT_EQ(text.find(macPlace), std::string::npos) << macPlace;
        }
    }
}

TEST(RuntimeErrorMessagesTest, ReceiverTextsNameTheProductIDAndCarryTheHint) {
    EXPECT_EQ(RuntimeErrorMessages::receiverNoFeaturesMessage(0xC52B, State::granted),
              "Korvel reached the Logitech USB receiver (PID 0xC52B), but the paired device did not report any "
              "HID++ features for battery, DPI, polling, or buttons.");
    EXPECT_TRUE(endsWith(RuntimeErrorMessages::receiverNoFeaturesMessage(0xC52B, State::denied),
                         std::string("buttons. ") + RuntimeErrorMessages::inputMonitoringNotEnabled));
    EXPECT_EQ(RuntimeErrorMessages::receiverNoResponseMessage(0xC548, State::granted),
              "Korvel can see the Logitech USB receiver (PID 0xC548), but it did not receive a HID++ response from "
              "a paired mouse. Wake or reconnect the mouse, make sure it is paired to this receiver, then refresh.");
    EXPECT_TRUE(endsWith(RuntimeErrorMessages::receiverNoResponseMessage(0x0A1B, State::unknown),
                         std::string("refresh. ") + RuntimeErrorMessages::inputMonitoringNotConfirmed));
    EXPECT_NE(RuntimeErrorMessages::receiverNoResponseMessage(0x0A1B, State::granted).find("(PID 0x0A1B)"),
              std::string::npos);
}

TEST(BatteryStatusTextTest, WritesTheSnapshotTextOfEveryStatus) {
    const struct {
        std::optional<BatteryStatus> status;
        std::optional<std::string> expected;
    } cases[] = {
        {BatteryStatus::discharging, "discharging"},    {BatteryStatus::charging, "charging"},
        {BatteryStatus::almostFull, "almost_full"},     {BatteryStatus::charged, "charged"},
        {BatteryStatus::slowRecharge, "slow_recharge"}, {BatteryStatus::invalidBattery, "invalid_battery"},
        {BatteryStatus::thermalError, "thermal_error"}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(batteryStatusText(c.status), c.expected);
}

} // namespace
} // namespace korvel::runtime_error_messages_test

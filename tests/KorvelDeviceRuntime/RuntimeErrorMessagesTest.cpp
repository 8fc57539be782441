/*
 * Checks the device runtime's user-facing error texts and the text written for each battery status
 * against exact strings. The device-access hint is appended only when the input-monitoring state
 * is denied. The access text ends with the udev rule's remedy and carries no macOS instructions.
 * An access issue is recognised from the whole text, not from a keyword in it. Receiver messages
 * embed the product ID as four upper-case hex digits.
 */
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "KorvelDeviceRuntime/BatteryStatusText.h"
#include "hid/UdevRule.h"

#include <gtest/gtest.h>

namespace korvel::runtime_error_messages_test {
namespace {

using State = HIDPermissions::InputMonitoringState;

// True when `suffix` is the tail of `text`. The size check runs first so `text.size() -
// suffix.size()` cannot wrap around as an unsigned subtraction. An empty suffix always matches.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each input-monitoring state maps to one expected message. Only denied appends a space and the
// access text, so "No receiver found" becomes "No receiver found " followed by the whole access
// text.
TEST(RuntimeErrorMessagesTest, OnlyADeniedCheckAddsTheAccessText) {
    const std::string notEnabled = RuntimeErrorMessages::inputMonitoringNotEnabled();
    const struct {
        State state;
        std::string expected;
    } cases[] = {
        {State::granted, "No receiver found"},
        {State::denied, "No receiver found " + notEnabled},
        // No Logitech node to check says nothing about access.
        {State::unknown, "No receiver found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RuntimeErrorMessages::appendingInputMonitoringHint("No receiver found", c.state), c.expected);
    }
    // The access text must begin with deviceAccessLead.
    EXPECT_TRUE(notEnabled.starts_with(RuntimeErrorMessages::deviceAccessLead));
}

// Linux grants access through the udev rule: the text carries the one remedy, its commands and the
// replug that applies them (no restart of Korvel).
TEST(RuntimeErrorMessagesTest, TheAccessTextCarriesTheOneRemedy) {
    const auto& text = RuntimeErrorMessages::inputMonitoringNotEnabled();
    // Ending with the remedy means nothing may follow the udev commands. The replug instruction
    // must still appear somewhere in the text.
    EXPECT_TRUE(endsWith(text, UdevRule::remedy()));
    EXPECT_NE(text.find("unplug and replug the receiver"), std::string::npos);
    // Each macOS-only phrase is checked separately and streamed into the failure, so a hit names
    // the word that leaked in.
    for (const char* macPlace : {"macOS", "System Settings", "Korvel.app", "quit", "reopen"}) {
        EXPECT_EQ(text.find(macPlace), std::string::npos) << macPlace;
    }
}

TEST(RuntimeErrorMessagesTest, AnAccessTextIsRecognisedByWhatItIsNotByAWordInIt) {
    // The last two cases contain permission-related words yet must not count. The denied
    // no-response message counts because it carries the full access text.
    const struct {
        const char* name;
        std::string text;
        bool isAccessIssue;
    } cases[] = {
        {"the access text", RuntimeErrorMessages::inputMonitoringNotEnabled(), true},
        {"a refused open with the access text", RuntimeErrorMessages::receiverNoResponseMessage(0xC52B, State::denied),
         true},
        {"no device", RuntimeErrorMessages::noDeviceConnected, false},
        {"a failure without access trouble", RuntimeErrorMessages::receiverNoResponseMessage(0xC52B, State::unknown),
         false},
        {"a text naming a permission", "Permission denied - enable device access", false},
        {"a text naming the old pane", "Input Monitoring is not enabled", false},
    };
    for (const auto& c : cases) {
        // Tags any failing expectation with the case name, since the whole table runs inside one
        // test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuntimeErrorMessages::isDeviceAccessIssue(c.text), c.isAccessIssue);
    }
}

// For granted access the no-features text is compared whole. For denied access only its tail is
// checked, which shows the hint follows the final sentence after one space.
TEST(RuntimeErrorMessagesTest, ReceiverTextsNameTheProductIDAndCarryTheHint) {
    EXPECT_EQ(RuntimeErrorMessages::receiverNoFeaturesMessage(0xC52B, State::granted),
              "Korvel reached the Logitech USB receiver (PID 0xC52B), but the paired device did not report any "
              "HID++ features for battery, DPI, polling, or buttons.");
    EXPECT_TRUE(endsWith(RuntimeErrorMessages::receiverNoFeaturesMessage(0xC52B, State::denied),
                         "buttons. " + RuntimeErrorMessages::inputMonitoringNotEnabled()));
    EXPECT_EQ(RuntimeErrorMessages::receiverNoResponseMessage(0xC548, State::granted),
              "Korvel can see the Logitech USB receiver (PID 0xC548), but it did not receive a HID++ response from "
              "a paired mouse. Wake or reconnect the mouse, make sure it is paired to this receiver, then refresh.");
    // A leading zero is kept: 0x0A1B prints as 0x0A1B, not 0xA1B.
    EXPECT_NE(RuntimeErrorMessages::receiverNoResponseMessage(0x0A1B, State::granted).find("(PID 0x0A1B)"),
              std::string::npos);
}

// Each status maps to a lower-case snake_case word. An absent status yields an absent text, not an
// empty string.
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

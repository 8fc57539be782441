/*
 * Checks the pure decisions of MenuBarPopoverView: status precedence, device and connection
 * labels, attention text, the metric columns, the refresh button, and the assembled content for
 * each state. It then checks MenuBarPopoverModel, which ties those decisions to a live device
 * model and orchestrator from the shared fixture. Most tests are tables of inputs and expected
 * values. Each row is fed through one static view function and tagged with its name, so a failure
 * names its row.
 */
#include "Korvel/shell/MenuBarPopoverView.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::menu_bar_popover_view_test {
namespace {

using View = MenuBarPopoverView;
using Kind = View::StatusKind;
using Tone = View::Tone;
using Inputs = View::Inputs;

// Builds a listed device record in which only the name, connection type and connected flag vary;
// the first field is left empty and the number is the same for every record.
DeviceInfo popoverDevice(std::string name, std::string connectionType, bool connected) {
    return DeviceInfo{std::nullopt, std::move(name), 0x4082, std::move(connectionType), connected};
}

// Builds a graph node of kind "target" with the given id, name, connection type and connected
// flag; the other fields are fixed, so rows differ only where the test means them to.
DeviceGraphNode popoverNode(std::string id, std::string name, std::string connectionType, bool connected) {
    return DeviceGraphNode{
        std::move(id), "target", std::move(name), 0x4082, std::move(connectionType), connected, std::nullopt, 1, {}};
}

// The rows fix the order of precedence: a non-blank error, then connected, then refreshing, then
// any listed device, then not connected. The error text is trimmed of surrounding white space, and
// an error that is empty or only white space counts as no error at all.
TEST(MenuBarPopoverViewTest, StatusDecisionTakesTheFirstThatApplies) {
    const struct {
        const char* name;
        std::optional<std::string> error;
        bool connected;
        bool refreshing;
        bool listed;
        View::Status expected;
    } cases[] = {
        {"nothing", std::nullopt, false, false, false, {Kind::notConnected, ""}},
        {"receiver listed", std::nullopt, false, false, true, {Kind::receiverDetected, ""}},
        {"refreshing beats a listed receiver", std::nullopt, false, true, true, {Kind::refreshing, ""}},
        {"connected beats refreshing", std::nullopt, true, true, true, {Kind::connected, ""}},
        {"error beats connected, trimmed", " \nNo access\t", true, true, true, {Kind::attention, "No access"}},
        {"blank error is no error", " \n\t ", true, false, false, {Kind::connected, ""}},
        {"empty error is no error", "", false, false, false, {Kind::notConnected, ""}},
    };
    for (const auto& testCase : cases) {
        Inputs inputs;
        inputs.runtimeError = testCase.error;
        inputs.isConnected = testCase.connected;
        inputs.isRefreshing = testCase.refreshing;
        // A listed device counts here even though it is not itself connected, which is what
        // separates "receiver detected" from "not connected".
        if (testCase.listed) inputs.devices = {popoverDevice("Receiver", "usb", false)};
        EXPECT_EQ(View::popoverStatus(inputs), testCase.expected) << testCase.name;
    }
}

// The order of choice is: the graph's active target if its node is connected, then the listed
// device whose name matches the trimmed device name, then the only connected listed device.
// Otherwise a generic label is used that depends on the model's connected flag. Node names are
// shown trimmed, so "  MX Master 3  " becomes "MX Master 3".
TEST(MenuBarPopoverViewTest, DeviceLabelsPreferTheActiveTargetThenTheNamedOrOnlyConnectedDevice) {
    const DeviceGraphResult graph{{popoverNode("target:2", "Other", "unifyingReceiver", true),
                                   popoverNode("target:1", "  MX Master 3  ", "bluetooth", true)},
                                  "target:1",
                                  std::nullopt,
                                  std::nullopt};
    // The active target here is disconnected, so its name must not be used; the row using it
    // expects the listed device to be chosen instead.
    const DeviceGraphResult graphWithDisconnectedTarget{
        {popoverNode("target:1", "Graph mouse", "bluetooth", false)}, "target:1", std::nullopt, std::nullopt};
    // A node name that is only white space falls back to the generic "Connected mouse" rather than
    // showing an empty title.
    const DeviceGraphResult graphWithBlankName{
        {popoverNode("target:1", " ", "usb", true)}, "target:1", std::nullopt, std::nullopt};
    const std::vector<DeviceInfo> twoConnected{popoverDevice("Alpha", "bluetooth", true),
                                               popoverDevice("Beta", "boltReceiver", true)};
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        std::optional<std::string> deviceName;
        std::vector<DeviceInfo> devices;
        bool connected;
        View::DeviceLabels expected;
    } cases[] = {
        {"active target wins over the device name",
         graph,
         "Beta",
         twoConnected,
         true,
         {"MX Master 3", "Bluetooth (beta)"}},
        {"blank node name", graphWithBlankName, std::nullopt, {}, true, {"Connected mouse", "USB"}},
        {"disconnected target falls through",
         graphWithDisconnectedTarget,
         std::nullopt,
         {popoverDevice("Listed", "usb receiver", true)},
         true,
         {"Listed", "USB receiver"}},
        {"the one matching the trimmed device name",
         std::nullopt,
         " Beta\n",
         twoConnected,
         true,
         {"Beta", "USB receiver"}},
        {"two connected and no match", std::nullopt, "Gamma", twoConnected, true, {"Connected mouse", "Connected"}},
        {"two connected and no match, model disconnected",
         std::nullopt,
         std::nullopt,
         twoConnected,
         false,
         {"Korvel", "Not connected"}},
        {"the only connected one",
         std::nullopt,
         "Gamma",
         {popoverDevice("Alpha", "bluetooth", true), popoverDevice("Gone", "usb", false)},
         false,
         {"Alpha", "Bluetooth (beta)"}},
        {"nothing at all", std::nullopt, std::nullopt, {}, false, {"Korvel", "Not connected"}},
    };
    for (const auto& testCase : cases) {
        Inputs inputs;
        inputs.deviceGraph = testCase.graph;
        inputs.deviceName = testCase.deviceName;
        inputs.devices = testCase.devices;
        inputs.isConnected = testCase.connected;
        EXPECT_EQ(View::connectedDeviceLabels(inputs), testCase.expected) << testCase.name;
    }
}

// Receiver kinds are matched without regard to case and map to "USB receiver", and "bluetooth"
// maps to the beta label. The " bluetooth" row shows that matching uses the untrimmed text: the
// leading space defeats the match, and the trimmed text is shown as it is. Text that is empty or
// only white space becomes "Connected".
TEST(MenuBarPopoverViewTest, ConnectionKindLabels) {
    const struct {
        std::string type;
        std::string expected;
    } cases[] = {
        {"unifyingReceiver", "USB receiver"},
        {"usb receiver", "USB receiver"},
        {"BoltReceiver", "USB receiver"},
        {"BOLTRECEIVER", "USB receiver"},
        {"bluetooth", "Bluetooth (beta)"},
        {"Bluetooth", "Bluetooth (beta)"},
        {" bluetooth", "bluetooth"},
        {"usb", "USB"},
        {" Wired \n", "Wired"},
        {"", "Connected"},
        {" \t", "Connected"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(View::connectionKindLabel(testCase.type), testCase.expected) << '"' << testCase.type << '"';
    }
}

// Only the device-access text from RuntimeErrorMessages gives the access prompt, whether it stands
// alone or ends a longer message. Every other error, including ones whose words look like an
// access problem, reads as "Mouse not ready" with the wake-or-reconnect hint.
TEST(MenuBarPopoverViewTest, OnlyTheDeviceAccessTextAsksForAccessAnyOtherErrorIsAMouseNotReady) {
    const std::string mouseNotReady = "Wake or reconnect the mouse, then refresh.";
    const struct {
        std::string message;
        std::string statusLine;
        std::string text;
    } cases[] = {
        {RuntimeErrorMessages::inputMonitoringNotEnabled(), "Attention required", "Allow device access for Korvel."},
        {"Korvel can see the Logitech receiver, but Linux would not open it for HID reports: Failed. " +
             RuntimeErrorMessages::inputMonitoringNotEnabled(),
         "Attention required", "Allow device access for Korvel."},
        {RuntimeErrorMessages::noDeviceConnected, "Mouse not ready", mouseNotReady},
        {"Device timed out", "Mouse not ready", mouseNotReady},
        // A word alone names no access problem.
        {"Permission denied - enable device access", "Mouse not ready", mouseNotReady},
        {"Access Not Enabled", "Mouse not ready", mouseNotReady},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.message);
        EXPECT_EQ(View::attentionMessageText(testCase.message), testCase.text);
        EXPECT_EQ(View::statusLine({View::StatusKind::attention, testCase.message}, "USB receiver"),
                  testCase.statusLine);
    }
}

// The tone boundaries are below 15 red, 15 to 29 orange, and 30 or more green. Note that 30 is
// already green but keeps the battery.25 icon, so the tone and icon thresholds differ. A missing
// level shows a dash, the bolt.slash icon and "Unavailable" for speech.
TEST(MenuBarPopoverViewTest, BatteryColumnColoursAndSymbols) {
    const struct {
        std::optional<int64_t> percent;
        Tone tone;
        const char* icon;
        const char* value;
        const char* spoken;
    } cases[] = {
        {std::nullopt, Tone::secondary, "bolt.slash", "—", "Unavailable"},
        {0, Tone::red, "battery.0", "0%", "0 percent"},
        {14, Tone::red, "battery.0", "14%", "14 percent"},
        {15, Tone::orange, "battery.25", "15%", "15 percent"},
        {29, Tone::orange, "battery.25", "29%", "29 percent"},
        {30, Tone::green, "battery.25", "30%", "30 percent"},
        {85, Tone::green, "battery.75", "85%", "85 percent"},
        {100, Tone::green, "battery.100", "100%", "100 percent"},
    };
    for (const auto& testCase : cases) {
        const auto column = View::batteryColumn(testCase.percent);
        const auto label = testCase.percent ? std::to_string(*testCase.percent) : "absent";
        EXPECT_EQ(column.title, "Battery");
        EXPECT_EQ(column.tone, testCase.tone) << label;
        EXPECT_EQ(column.icon, testCase.icon) << label;
        EXPECT_EQ(column.value, testCase.value) << label;
        EXPECT_EQ(column.accessibilityValue, testCase.spoken) << label;
    }
}

// The values are written without digit grouping (1600, not 1,600), with "Hz" shown and "hertz"
// spoken. A missing value gives the same dash and "Unavailable" as the battery column.
TEST(MenuBarPopoverViewTest, DPIAndPollingColumnsWritePlainNumbers) {
    EXPECT_EQ(View::dpiColumn(1600), (View::MetricColumn{"DPI", "target", Tone::secondary, "1600", "1600"}));
    EXPECT_EQ(View::dpiColumn(std::nullopt),
              (View::MetricColumn{"DPI", "target", Tone::secondary, "—", "Unavailable"}));
    EXPECT_EQ(View::pollingColumn(1000),
              (View::MetricColumn{"Polling", "waveform", Tone::secondary, "1000 Hz", "1000 hertz"}));
    EXPECT_EQ(View::pollingColumn(std::nullopt),
              (View::MetricColumn{"Polling", "waveform", Tone::secondary, "—", "Unavailable"}));
}

// The button is disabled exactly while refreshing. Its last flag is set only when refreshing and
// reduce motion is off. The icon and help text follow the feedback state, and both incomplete and
// timed out share the warning triangle.
TEST(MenuBarPopoverViewTest, RefreshButtonFollowsTheFeedbackAndIsDisabledWhileRefreshing) {
    using Feedback = DeviceRefreshFeedbackState;
    const struct {
        Feedback feedback;
        bool refreshing;
        bool reduceMotion;
        View::RefreshButton expected;
    } cases[] = {
        {Feedback::idle, false, false, {"arrow.clockwise", "Refresh device state", true, false}},
        {Feedback::refreshing, true, false, {"arrow.clockwise", "Refreshing device state", false, true}},
        {Feedback::refreshing, true, true, {"arrow.clockwise", "Refreshing device state", false, false}},
        {Feedback::refreshed, false, false, {"checkmark", "Device state refreshed", true, false}},
        {Feedback::incomplete, false, false, {"exclamationmark.triangle", "Device refresh incomplete", true, false}},
        {Feedback::timedOut, false, false, {"exclamationmark.triangle", "Device refresh timed out", true, false}},
        {Feedback::cancelled, false, false, {"xmark", "Device refresh cancelled", true, false}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(View::refreshButton(testCase.refreshing, testCase.feedback, testCase.reduceMotion), testCase.expected)
            << testCase.expected.helpText << " reduceMotion=" << testCase.reduceMotion;
    }
}

// Builds content for the five typical states and checks which parts appear. A message is shown
// only when there is nothing connected or no mouse to show; metrics appear only when connected
// without an error.
TEST(MenuBarPopoverViewTest, ContentOfEachState) {
    Inputs nothing;
    auto content = View::content(nothing);
    EXPECT_EQ(content.title, "Korvel");
    EXPECT_EQ(content.statusLine, "Not connected");
    EXPECT_EQ(content.message, (View::StatusMessage{"computermouse", "No supported mouse connected", Tone::secondary}));
    EXPECT_TRUE(content.metrics.empty());
    EXPECT_FALSE(content.showsBetaBadge);

    Inputs receiver;
    receiver.devices = {popoverDevice("Unifying Receiver", "usb", false)};
    content = View::content(receiver);
    EXPECT_EQ(content.statusLine, "Receiver detected");
    EXPECT_EQ(content.message,
              (View::StatusMessage{"antenna.radiowaves.left.and.right", "Waiting for a paired mouse", Tone::orange}));

    Inputs connected;
    connected.isConnected = true;
    // Refreshing is also set, so this state checks both that connected wins over refreshing in the
    // status line and that the refresh button is still disabled.
    connected.isRefreshing = true;
    connected.deviceName = "MX Anywhere 3";
    connected.devices = {popoverDevice("MX Anywhere 3", "unifyingReceiver", true)};
    connected.batteryPercent = 85;
    connected.pollingRateHz = 1000;
    connected.isBetaChannel = true;
    content = View::content(connected);
    EXPECT_EQ(content.title, "MX Anywhere 3");
    EXPECT_EQ(content.statusLine, "USB receiver");
    EXPECT_TRUE(content.showsBetaBadge);
    EXPECT_EQ(content.message, std::nullopt);
    ASSERT_EQ(content.metrics.size(), 3u);
    EXPECT_EQ(content.metrics[0].value, "85%");
    // No DPI value is set, so the middle column shows the dash; the columns are always battery,
    // DPI and polling, in that order.
    EXPECT_EQ(content.metrics[1].value, "—");
    EXPECT_EQ(content.metrics[2].value, "1000 Hz");
    EXPECT_FALSE(content.refreshButton.isEnabled);

    Inputs refreshing;
    refreshing.isRefreshing = true;
    content = View::content(refreshing);
    EXPECT_EQ(content.statusLine, "Refreshing");
    EXPECT_EQ(content.message, std::nullopt);
    EXPECT_TRUE(content.metrics.empty());

    // This starts from the connected inputs so that only the error differs. An attention status
    // hides the metrics, but the title keeps the device label.
    Inputs attention = connected;
    attention.runtimeError = RuntimeErrorMessages::inputMonitoringNotEnabled();
    content = View::content(attention);
    EXPECT_EQ(content.title, "MX Anywhere 3") << "the title still names the mouse";
    EXPECT_EQ(content.statusLine, "Attention required");
    EXPECT_EQ(content.message,
              (View::StatusMessage{"exclamationmark.triangle.fill", "Allow device access for Korvel.", Tone::orange}));
    EXPECT_TRUE(content.metrics.empty());
}

class MenuBarPopoverModelTest : public testing::DeviceRuntimeOrchestratorFixture {};

// Each device setter raises exactly one notification, so two setters give exactly two. A refresh
// through the orchestrator also notifies, and the graph it returns then supplies the title ahead
// of the device name.
TEST_F(MenuBarPopoverModelTest, FollowsTheDeviceMirrorAndTheOrchestrator) {
    const auto model = MenuBarPopoverModel::make(device, orchestrator, false);
    int changes = 0;
    const auto subscription = model->observe([&](MenuBarPopoverModel::Field) { ++changes; });

    device->setIsConnected(true);
    device->setBatteryPercent(12);
    EXPECT_EQ(changes, 2);
    auto content = model->content(false);
    EXPECT_EQ(content.status.kind, Kind::connected);
    EXPECT_EQ(content.metrics.at(0).tone, Tone::red);

    // From here on, every inventory request to the fake runtime returns one graph node, "target:1"
    // named "Graph Mouse", which the refresh below turns into the active target.
    runtime->answerAlways("deviceInventorySnapshot", list(std::nullopt, "target:1", "Graph Mouse"));
    spawn(orchestrator->refreshDeviceList());
    drain();
    EXPECT_GT(changes, 2);
    EXPECT_EQ(model->content(false).title, "Graph Mouse");
}

// Once the model is destroyed, a later device change must reach nothing; the test passes as long
// as the setter returns without touching the freed model.
TEST_F(MenuBarPopoverModelTest, StopsHearingOnceGone) {
    auto model = MenuBarPopoverModel::make(device, orchestrator, false);
    model.reset();
    device->setBatteryPercent(50);
    SUCCEED() << "a change after the model is gone reaches nobody";
}

} // namespace
} // namespace korvel::menu_bar_popover_view_test

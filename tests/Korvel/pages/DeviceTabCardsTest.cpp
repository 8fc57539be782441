/*
 * Checks the cards of the Device tab: connection and battery labels, metric tiles, the setup
 * strip, the secondary device card, ActiveDeviceCard's header, banner, receiver menu and target
 * switcher, and EmptyDeviceCard's explanation and refresh. Plain value checks run as table-driven
 * loops under SCOPED_TRACE. The card tests use DevicePageFixture: they set the model and graph
 * through device() and orchestrator(), read back the orchestrator's recorded calls, feed answers
 * to waiting ones, and call drain() to let started tasks run. The fixture's inputMonitoring and
 * ruleInstalled fields are read through the environment's lambdas, so a case can change them after
 * a card exists.
 */
#include "Korvel/pages/DeviceTabCards.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::device_tab_cards_test {
namespace {

using testing::receiverGraphNode;
using testing::SlotSpec;
using testing::targetGraphNode;
using Role = ControlColor::Role;
using InputMonitoringState = HIDPermissions::InputMonitoringState;

// Expected text for any unknown value; it is also passed in as a connection type to show it maps
// to itself.
constexpr const char* cardsEmDash = "\u2014";

// The active receiver defaults to receiver:1, the id receiverGraphNode uses, so cases have an
// active receiver unless they pass nullopt.
DeviceGraphResult cardsGraph(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTarget,
                             std::optional<std::string> activeReceiver = "receiver:1") {
    DeviceGraphResult graph;
    graph.nodes = std::move(nodes);
    graph.activeTargetID = std::move(activeTarget);
    graph.activeReceiverID = std::move(activeReceiver);
    return graph;
}

// Menu cases name their slots by id, so nodes are compared as id lists.
std::vector<std::string> cardsNodeIDs(const std::vector<DeviceGraphNode>& nodes) {
    std::vector<std::string> ids;
    for (const auto& node : nodes) ids.push_back(node.id);
    return ids;
}

// Only "unifyingReceiver" and "bluetooth" get friendly labels; "unknown", the empty string and the
// em dash show the em dash, and any other string passes through unchanged with its case kept, so
// "Bluetooth" is not treated as "bluetooth".
TEST(DeviceTabCardsTest, ConnectionTypeLabels) {
    const struct {
        const char* type;
        const char* label;
    } cases[] = {
        {"unifyingReceiver", "USB receiver"},
        {"bluetooth", "Bluetooth (beta)"},
        {"unknown", cardsEmDash},
        {"", cardsEmDash},
        {cardsEmDash, cardsEmDash},
        {"usb", "usb"},
        {"Bluetooth", "Bluetooth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(connectionTypeLabel(c.type), c.label);
    }
}

// From the table: below 15 is red, 15 to 29 orange, 30 and up green, and absent or negative is
// unknown in secondary. Symbols step at 1, 25 and 75. Fill is percent over 100, capped at 1, so
// 150 fills the bar yet still reads 150; 1 percent fills 0.06 rather than 0.01 so a sliver shows,
// while 0 stays empty.
TEST(DeviceTabCardsTest, BatteryTileAndBarFollowThePercent) {
    const struct {
        const char* name;
        std::optional<int64_t> percent;
        const char* symbol;
        const char* value;
        bool percentSign;
        const char* spoken;
        double fill;
        Role tint;
    } cases[] = {
        {"absent", std::nullopt, "battery.0percent", cardsEmDash, false, "Battery unknown", 0, Role::secondary},
        {"negative is unknown", -1, "battery.0percent", cardsEmDash, false, "Battery unknown", 0, Role::secondary},
        {"far negative is unknown", -80, "battery.0percent", cardsEmDash, false, "Battery unknown", 0, Role::secondary},
        {"0", 0, "battery.0percent", "0", true, "Battery 0 percent", 0, Role::red},
        {"1 shows a sliver", 1, "battery.25percent", "1", true, "Battery 1 percent", 0.06, Role::red},
        {"14", 14, "battery.25percent", "14", true, "Battery 14 percent", 0.14, Role::red},
        {"15", 15, "battery.25percent", "15", true, "Battery 15 percent", 0.15, Role::orange},
        {"24", 24, "battery.25percent", "24", true, "Battery 24 percent", 0.24, Role::orange},
        {"25", 25, "battery.50percent", "25", true, "Battery 25 percent", 0.25, Role::orange},
        {"29", 29, "battery.50percent", "29", true, "Battery 29 percent", 0.29, Role::orange},
        {"30", 30, "battery.50percent", "30", true, "Battery 30 percent", 0.30, Role::green},
        {"74", 74, "battery.50percent", "74", true, "Battery 74 percent", 0.74, Role::green},
        {"75", 75, "battery.100percent", "75", true, "Battery 75 percent", 0.75, Role::green},
        {"99", 99, "battery.100percent", "99", true, "Battery 99 percent", 0.99, Role::green},
        {"100", 100, "battery.100percent", "100", true, "Battery 100 percent", 1, Role::green},
        {"150 fills the bar, reads 150", 150, "battery.100percent", "150", true, "Battery 150 percent", 1, Role::green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One tint from batteryTint is handed to both the tile and the bar, so each row checks all
        // three together.
        const auto tint = ActiveDeviceCard::batteryTint(c.percent);
        EXPECT_EQ(tint, ControlColor{c.tint});
        const BatteryMetricCard tile{c.percent, tint};
        EXPECT_EQ(tile.symbolName(), c.symbol);
        EXPECT_EQ(tile.valueText(), c.value);
        EXPECT_EQ(tile.showsPercentSign(), c.percentSign);
        EXPECT_EQ(tile.accessibilityLabel(), c.spoken);
        const BatteryLevelBar bar{c.percent, tint};
        EXPECT_DOUBLE_EQ(bar.fillFraction(), c.fill);
        // At the bar's own width, the drawn fill is just the fraction times that width.
        EXPECT_DOUBLE_EQ(bar.fillWidth(BatteryLevelBar::width), c.fill * BatteryLevelBar::width);
    }
}

// Widths under one point are treated as one point: at 50 percent, 0.25 and 0 both give 0.5, while
// 10 gives 5.
TEST(DeviceTabCardsTest, LevelBarDrawnNarrowerThanOnePointCountsAsOnePoint) {
    const BatteryLevelBar bar{50, {Role::green}};
    EXPECT_DOUBLE_EQ(bar.fillWidth(0.25), 0.5);
    EXPECT_DOUBLE_EQ(bar.fillWidth(0), 0.5);
    EXPECT_DOUBLE_EQ(bar.fillWidth(10), 5);
}

// "Confirmed readback" is hidden and left out of the spoken text; "No verified readback" is
// shortened to "No readback"; any other detail shows as is. Spoken text is title, value and unit
// if present, then a comma and the shown detail.
TEST(DeviceTabCardsTest, MetricTileShowsAndSpeaksTheDetailUnlessConfirmed) {
    const struct {
        const char* name;
        std::optional<std::string> unit;
        const char* detail;
        std::optional<std::string> shown;
        const char* spoken;
    } cases[] = {
        {"confirmed", "Hz", "Confirmed readback", std::nullopt, "Polling 1000 Hz"},
        {"not verified", "Hz", "No verified readback", "No readback", "Polling 1000 Hz, No readback"},
        {"other detail unchanged", std::nullopt, "Readback unavailable", "Readback unavailable",
         "Polling 1000, Readback unavailable"},
        {"no unit", std::nullopt, "Confirmed readback", std::nullopt, "Polling 1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceMetricCard tile{"Polling", "1000", c.unit, c.detail, "waveform", {Role::secondary}};
        EXPECT_EQ(tile.shownDetail(), c.shown);
        EXPECT_EQ(tile.accessibilityText(), c.spoken);
    }
}

// Each setup state maps to one symbol and colour, while the spoken label is always title, colon
// and message whatever the state.
TEST(DeviceTabCardsTest, SetupStripSymbolColourAndSpokenLabel) {
    const struct {
        KorvelSetupState state;
        const char* symbol;
        Role color;
    } cases[] = {
        {KorvelSetupState::complete, "checkmark.circle.fill", Role::green},
        {KorvelSetupState::waiting, "clock", Role::secondary},
        {KorvelSetupState::actionNeeded, "exclamationmark.triangle.fill", Role::orange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const SetupSummaryStrip strip{"Setup required", "Device access is off.", c.state};
        EXPECT_EQ(strip.symbolName(), c.symbol);
        EXPECT_EQ(strip.symbolColor(), ControlColor{c.color});
        EXPECT_EQ(strip.accessibilityLabel(), "Setup required: Device access is off.");
    }
}

// The card reuses connectionTypeLabel, so "serial" passes through and "unknown" becomes the em
// dash; the pill is green Connected or secondary Offline and speaks its own title, and the card
// speaks name, connection and the lower-cased state joined by commas.
TEST(DeviceTabCardsTest, SecondaryCardNamesConnectionAndState) {
    const struct {
        DeviceInfo device;
        const char* connection;
        DeviceStatusPill pill;
        const char* spoken;
    } cases[] = {
        {{"d1", "MX Anywhere", 0xB034, "unifyingReceiver", true},
         "USB receiver",
         {"Connected", {Role::green}},
         "MX Anywhere, USB receiver, connected"},
        {{"d2", "Lift", 0xB031, "bluetooth", false},
         "Bluetooth (beta)",
         {"Offline", {Role::secondary}},
         "Lift, Bluetooth (beta), offline"},
        {{"d3", "Pebble", 0xB021, "serial", false},
         "serial",
         {"Offline", {Role::secondary}},
         "Pebble, serial, offline"},
        {{"d4", "Odd", 0xB022, "unknown", true}, cardsEmDash, {"Connected", {Role::green}}, "Odd, \u2014, connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        const SecondaryDeviceCard card{c.device};
        EXPECT_EQ(card.connectionLabel(), c.connection);
        EXPECT_EQ(card.pill(), c.pill);
        EXPECT_EQ(card.pill().accessibilityLabel(), c.pill.title);
        EXPECT_EQ(card.accessibilityLabel(), c.spoken);
    }
}

// Whether the menu shows and which nodes it lists are decided apart. It shows when the active
// target is a slot of the active receiver, or when no target is active and that receiver has a
// connected slot. It lists slots by index, offline ones included, of the active target's receiver
// when that target is found; a direct active target gives none; an absent or unknown id falls back
// to the active receiver. Slots of other receivers, such as x2 under receiver:2, never appear.
TEST(DeviceTabCardsTest, ReceiverMenuShowsOnlyForTheActiveReceiversTarget) {
    const auto slot = [](std::string id, int64_t index, bool connected, std::optional<std::string> parent) {
        return targetGraphNode(
            SlotSpec{.id = id, .name = id, .isConnected = connected, .deviceIndex = index, .parentID = parent});
    };
    const auto direct = targetGraphNode({.id = "bt", .name = "bt", .parentID = std::nullopt});
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        bool shows;
        std::vector<std::string> menuNodes;
    } cases[] = {
        {"no graph", std::nullopt, false, {}},
        {"active slot of the active receiver, slots by index",
         cardsGraph({receiverGraphNode(), slot("s3", 3, false, "receiver:1"), slot("s1", 1, true, "receiver:1"),
                     slot("x2", 2, true, "receiver:2")},
                    "s1"),
         true,
         {"s1", "s3"}},
        {"no active receiver: no menu, but the active target's receiver still lists its slots",
         cardsGraph({receiverGraphNode(), slot("s2", 2, true, "receiver:1"), slot("s1", 1, false, "receiver:1")}, "s2",
                    std::nullopt),
         false,
         {"s1", "s2"}},
        {"active target elsewhere: no menu",
         cardsGraph({receiverGraphNode(), slot("s1", 1, true, "receiver:1"), direct}, "bt"),
         false,
         {}},
        {"no active target: a connected slot of the receiver shows it",
         cardsGraph({receiverGraphNode(), slot("s1", 1, true, "receiver:1")}, std::nullopt),
         true,
         {"s1"}},
        {"no active target and only offline slots",
         cardsGraph({receiverGraphNode(), slot("s1", 1, false, "receiver:1")}, std::nullopt),
         false,
         {"s1"}},
        {"unknown active target id falls back to the active receiver",
         cardsGraph({receiverGraphNode(), slot("s1", 1, true, "receiver:1")}, "gone"),
         false,
         {"s1"}},
    };
    // Both checks read the same graph, so the "no active receiver" case shows a list with no menu.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActiveDeviceCard::showsReceiverMenu(c.graph), c.shows);
        EXPECT_EQ(cardsNodeIDs(ActiveDeviceCard::receiverMenuNodes(c.graph)), c.menuNodes);
    }
}

// Each call builds a fresh card from the fixture's current environment; the default listed device
// supplies the last-resort name, its bluetooth connection and product ID 0x4082.
class ActiveDeviceCardTest : public testing::DevicePageFixture {
protected:
    ActiveDeviceCard card(DeviceInfo listed = {std::nullopt, "Listed Mouse", 0x4082, "bluetooth", true}) {
        return ActiveDeviceCard(environment(), std::move(listed));
    }
};

// The title takes a non-empty node name, else a non-empty model name, else the listed device's.
// The subtitle is the node's connection label, a middle dot, then its product ID or, without one,
// "receiver slot N". With no graph, both come from the listed device, giving "Bluetooth (beta) ·
// 0x4082".
TEST_F(ActiveDeviceCardTest, HeaderTextsFromTheDisplayNodeElseTheModelElseTheDevice) {
    const struct {
        const char* name;
        std::optional<DeviceGraphNode> node;
        std::optional<std::string> deviceName;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {"node with product id",
         targetGraphNode({.id = "t", .name = "MX Master 3", .productID = 0x00AB, .deviceIndex = 2}), "Model Name",
         "MX Master 3", "USB receiver \u00B7 0x00AB"},
        {"node without product id shows its slot",
         targetGraphNode({.id = "t", .name = "Slot Mouse", .deviceIndex = 2, .hasControls = true}), std::nullopt,
         "Slot Mouse", "USB receiver \u00B7 receiver slot 2"},
        {"empty node name falls back to the model's name",
         targetGraphNode({.id = "t", .name = "", .productID = 0x4082}), "Model Name", "Model Name",
         "USB receiver \u00B7 0x4082"},
        {"empty node and model names fall back to the device",
         targetGraphNode({.id = "t", .name = "", .productID = 0x4082}), "", "Listed Mouse",
         "USB receiver \u00B7 0x4082"},
        {"direct node over bluetooth",
         targetGraphNode(
             {.id = "t", .name = "Lift", .productID = 0xB031, .parentID = std::nullopt, .connectionType = "bluetooth"}),
         std::nullopt, "Lift", "Bluetooth (beta) \u00B7 0xB031"},
        {"no display node: the device's own texts", std::nullopt, std::nullopt, "Listed Mouse",
         "Bluetooth (beta) \u00B7 0x4082"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixture state carries over between cases, so the model name and active target are set
        // anew each time; the active target "t" is what makes the graph's node t the display node.
        device().setDeviceName(c.deviceName);
        device().setActiveGraphTargetID(std::string("t"));
        if (c.node) {
            orchestrator().setDeviceGraph(cardsGraph({receiverGraphNode(), *c.node}, "t"));
        } else {
            orchestrator().setDeviceGraph(std::nullopt);
        }
        EXPECT_EQ(card().title(), c.title);
        EXPECT_EQ(card().subtitle(), c.subtitle);
    }
}

// The banner shows any runtime error. The strip needs denied access and no error carrying the
// device-access message: "Open failed. " plus that message explains the denial alone, while a
// generic permission error or any other error gets both. Unknown access never shows the strip.
TEST_F(ActiveDeviceCardTest, BannerAndSetupStripFollowTheErrorAndThePermission) {
    const struct {
        const char* name;
        InputMonitoringState permission;
        std::optional<std::string> error;
        bool banner;
        bool strip;
    } cases[] = {
        {"granted, no error", InputMonitoringState::granted, std::nullopt, false, false},
        {"denied, no error: the strip only", InputMonitoringState::denied, std::nullopt, false, true},
        // Unknown: no Logitech node was there to check, which says nothing about access.
        {"unknown, no error: no strip", InputMonitoringState::unknown, std::nullopt, false, false},
        {"denied with the device-access error: the banner explains it", InputMonitoringState::denied,
         "Open failed. " + RuntimeErrorMessages::inputMonitoringNotEnabled(), true, false},
        {"denied with an error that only names a permission: both", InputMonitoringState::denied,
         "Open failed: permission denied", true, true},
        {"denied with another error: both", InputMonitoringState::denied, "Read timed out", true, true},
        {"granted with an error: the banner", InputMonitoringState::granted, "Read timed out", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputMonitoring = c.permission;
        device().setRuntimeError(c.error);
        const auto active = card();
        // A shown banner is the error text unchanged.
        EXPECT_EQ(active.bannerMessage(), c.banner ? c.error : std::nullopt);
        const auto strip = active.setupStrip();
        ASSERT_EQ(strip.has_value(), c.strip);
        if (strip) {
            EXPECT_EQ(*strip,
                      (SetupSummaryStrip{"Setup required", "Device access is off.", KorvelSetupState::actionNeeded}));
        }
    }
}

// Before any reading, the tiles show unknown values: battery in secondary, DPI as an em dash with
// "No verified readback", polling as "Unavailable" with "Readback unavailable". The same card
// object then reflects new model values without being rebuilt.
TEST_F(ActiveDeviceCardTest, MetricTilesReadTheModel) {
    connectDevice();
    const auto active = card();
    EXPECT_EQ(active.batteryCard(), (BatteryMetricCard{std::nullopt, {Role::secondary}}));
    EXPECT_EQ(active.dpiCard(),
              (DeviceMetricCard{"DPI", cardsEmDash, std::nullopt, "No verified readback", "scope", {Role::secondary}}));
    EXPECT_EQ(active.pollingCard(),
              (DeviceMetricCard{
                  "Polling", "Unavailable", std::nullopt, "Readback unavailable", "waveform", {Role::secondary}}));

    // 14 percent tints the battery red, and only polling gains the Hz unit; DPI stays unitless.
    device().setBatteryPercent(14);
    device().setDpiValue(1600);
    device().setPollingRateHz(1000);
    EXPECT_EQ(active.batteryCard(), (BatteryMetricCard{14, {Role::red}}));
    EXPECT_EQ(active.dpiCard(),
              (DeviceMetricCard{"DPI", "1600", std::nullopt, "Confirmed readback", "scope", {Role::secondary}}));
    EXPECT_EQ(active.pollingCard(),
              (DeviceMetricCard{"Polling", "1000", "Hz", "Confirmed readback", "waveform", {Role::secondary}}));
    EXPECT_EQ(active.dpiCard().accessibilityText(), "DPI 1600");

    // -1 counts as unknown again and takes the tint back to secondary.
    device().setBatteryPercent(-1);
    EXPECT_EQ(active.batteryCard().accessibilityLabel(), "Battery unknown");
    EXPECT_EQ(active.batteryCard().tint, ControlColor{Role::secondary});
}

// The switcher needs a receiver node in the graph and at least two targets, offline and direct
// ones included; two targets with no receiver node do not qualify.
TEST_F(ActiveDeviceCardTest, SwitcherNeedsTwoTargetsBehindAReceiver) {
    const auto slot = targetGraphNode({.id = "s1", .name = "One", .productID = 0x4082, .deviceIndex = 1});
    const auto offline = targetGraphNode({.id = "s2", .name = "Two", .isConnected = false, .deviceIndex = 2});
    const auto direct = targetGraphNode({.id = "bt", .name = "Lift", .parentID = std::nullopt});
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        bool shows;
    } cases[] = {
        {"one target", cardsGraph({receiverGraphNode(), slot}, "s1"), false},
        {"two slots, one offline", cardsGraph({receiverGraphNode(), slot, offline}, "s1"), true},
        {"a slot and a direct target", cardsGraph({receiverGraphNode(), slot, direct}, "s1"), true},
        {"two targets without a receiver", cardsGraph({slot, direct}, "s1"), false},
        {"no graph", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orchestrator().setDeviceGraph(c.graph);
        EXPECT_EQ(card().showsTargetSwitcher(), c.shows);
    }
}

// A Bolt receiver's passkey instruction shows on the card whose header holds the receiver menu.
TEST_F(ActiveDeviceCardTest, PairingPromptShowsWithTheReceiverMenu) {
    // The prompt follows the receiver menu: shown while slot s1 of the active receiver is active,
    // hidden when the direct target bt is active, and absent once the model clears it, even with
    // the menu showing.
    const auto slot = targetGraphNode({.id = "s1", .name = "One", .productID = 0x4082, .deviceIndex = 1});
    const auto direct = targetGraphNode({.id = "bt", .name = "Lift", .parentID = std::nullopt});
    const std::string prompt = "Click right, left then both buttons on MX Master 3S";
    device().setReceiverPairingPrompt(prompt);
    orchestrator().setDeviceGraph(cardsGraph({receiverGraphNode(), slot}, "s1"));
    EXPECT_EQ(card().pairingPrompt(), prompt);
    orchestrator().setDeviceGraph(cardsGraph({receiverGraphNode(), slot, direct}, "bt"));
    EXPECT_EQ(card().pairingPrompt(), std::nullopt) << "no receiver menu on a direct target";
    orchestrator().setDeviceGraph(cardsGraph({receiverGraphNode(), slot}, "s1"));
    device().setReceiverPairingPrompt(std::nullopt);
    EXPECT_EQ(card().pairingPrompt(), std::nullopt);
}

// requestTargetSwitch only starts a task; the card is destroyed at the closing brace before any
// task runs, and drain() still issues both selectTarget calls in request order.
TEST_F(ActiveDeviceCardTest, TargetSwitchRunsInATaskOfItsOwnAndOutlivesTheCard) {
    {
        const auto active = card();
        active.requestTargetSwitch("s2");
        active.requestTargetSwitch("s3");
        EXPECT_EQ(orchestrator().callCount("selectTarget"), 0u) << "the action only starts the task";
    }
    drain();
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"selectTarget(s2)", "selectTarget(s3)"}))
        << "overlapping switches are neither cancelled nor merged";
    // The first switch fails and the second succeeds; after draining, nothing is left waiting, so
    // the failure does not hold up the other task.
    orchestrator().answer("selectTarget", DeviceTargetSelectionOutcome::failed);
    orchestrator().answer("selectTarget", DeviceTargetSelectionOutcome::succeeded);
    drain();
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
}

class EmptyDeviceCardTest : public testing::DevicePageFixture {};

// The same card switches text as the orchestrator's monitoring flag changes, so the explanation is
// read on each call.
TEST_F(EmptyDeviceCardTest, ExplanationFollowsMonitoring) {
    const EmptyDeviceCard card(environment());
    orchestrator().setMonitoringActive(false);
    EXPECT_EQ(card.explanation(), "Device monitoring is unavailable. Open Settings -> General to check permissions.");
    orchestrator().setMonitoringActive(true);
    EXPECT_EQ(card.explanation(), "Pair a Logitech mouse to start managing it.");
}

// Unknown access is no Logitech node to check: with Korvel's rule installed, the receiver or the
// mouse is what is missing.
TEST_F(EmptyDeviceCardTest, UnknownAccessWithTheRuleInstalledSaysToPlugInTheDevice) {
    // Only unknown access with the rule installed gives the waiting-for-device text; unknown
    // without the rule, and granted access, give the usual pairing hint. The fields change between
    // cases on one card, which works because the environment's lambdas read them at call time.
    const std::string pair = "Pair a Logitech mouse to start managing it.";
    const struct {
        const char* name;
        HIDPermissions::InputMonitoringState access;
        bool rule;
        std::string explanation;
    } cases[] = {
        {"unknown, rule installed", HIDPermissions::InputMonitoringState::unknown, true,
         InputMonitoringSettings::waitingForDevice},
        {"unknown, no rule", HIDPermissions::InputMonitoringState::unknown, false, pair},
        {"granted", HIDPermissions::InputMonitoringState::granted, true, pair},
    };
    orchestrator().setMonitoringActive(true);
    const EmptyDeviceCard card(environment());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputMonitoring = c.access;
        ruleInstalled = c.rule;
        EXPECT_EQ(card.explanation(), c.explanation);
    }
}

// Each press runs its own task: a manual refresh, then, once it is answered, a runtime snapshot
// with reprobe. Trace: two refreshes wait; answering one with timedOut brings the first snapshot;
// answering that snapshot and the second refresh brings a second snapshot, making two; answering
// it leaves nothing waiting.
TEST_F(EmptyDeviceCardTest, RefreshRunsAManualRefreshThenAReprobeAndEachPressStartsItsOwnTask) {
    {
        const EmptyDeviceCard card(environment());
        card.refresh();
        card.refresh();
    }
    drain();
    // Neither snapshot is requested before its refresh is answered.
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"refresh(manual)", "refresh(manual)"}))
        << "the snapshot waits for the refresh";
    orchestrator().answer("refresh", DeviceRefreshResult::timedOut());
    drain();
    // A timed-out refresh still goes on to the reprobe.
    EXPECT_EQ(orchestrator().calls().back(), "refreshRuntimeSnapshot(reprobe)") << "a failed refresh goes on";
    orchestrator().answer("refreshRuntimeSnapshot");
    orchestrator().answer("refresh", DeviceRefreshResult::refreshed());
    drain();
    EXPECT_EQ(orchestrator().callCount("refreshRuntimeSnapshot"), 2u);
    orchestrator().answer("refreshRuntimeSnapshot");
    drain();
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
}

} // namespace
} // namespace korvel::device_tab_cards_test

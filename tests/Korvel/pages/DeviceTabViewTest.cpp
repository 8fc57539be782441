/*
 * Tests how DeviceTabView chooses its state, its active device and its further devices, how its
 * waiting card is worded, and how a pairing failure is worded. Each table case sets the fixture's
 * device (receiver transport, connection, preferred graph target) and the orchestrator (graph,
 * device list), then builds a fresh page from the environment and reads it. One test changes the
 * preferred target after the page exists and sees the active device follow, so the page's answers
 * track the device state without being rebuilt. The pairing check calls a static function and
 * needs no fixture.
 */
#include "Korvel/pages/DeviceTabView.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "hidpp/UnifyingPairing.h"
#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::device_tab_view_test {
namespace {

using testing::receiverGraphNode;
using testing::SlotSpec;
using testing::targetGraphNode;
using State = DeviceTabView::State;
using InputMonitoringState = HIDPermissions::InputMonitoringState;

// The id is built from the name before the name is moved, because a braced initializer evaluates
// left to right; so "MX" gives id "device:MX" and name "MX", on the bluetooth transport.
DeviceInfo tabListedDevice(std::string name, uint16_t productID, bool connected) {
    return DeviceInfo{"device:" + name, std::move(name), productID, "bluetooth", connected};
}

// The active receiver is always "receiver:1", and the active target stays empty unless a case
// passes one, so most cases leave the choice of target to the device's preferred target.
DeviceGraphResult tabGraph(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTarget = std::nullopt) {
    DeviceGraphResult graph;
    graph.nodes = std::move(nodes);
    graph.activeTargetID = std::move(activeTarget);
    graph.activeReceiverID = "receiver:1";
    return graph;
}

// Adds nothing to the shared page fixture; the tests reach the device, the orchestrator and the
// environment through it.
class DeviceTabViewTest : public testing::DevicePageFixture {};

TEST_F(DeviceTabViewTest, ChoosesTheStateAndTheActiveAndFurtherDevices) {
    // Every slot made here sits at device index 1 and is named "Slot " plus its id, so slot t1 is
    // expected to appear as "Slot t1".
    const auto slot = [](std::string id, bool connected, std::optional<uint16_t> productID) {
        return targetGraphNode(SlotSpec{
            .id = id, .name = "Slot " + id, .isConnected = connected, .productID = productID, .deviceIndex = 1});
    };
    const struct {
        const char* name;
        bool receiverTransport;
        bool connected;
        // The preferred target set on the device, not the graph's own active target.
        std::optional<std::string> activeGraphTargetID;
        std::optional<DeviceGraphResult> graph;
        std::vector<DeviceInfo> devices;
        State state;
        // An empty value means the page is expected to show no active device. The "receiver
        // transport without any graph" row still expects MX, so the active device and the waiting
        // state are chosen separately.
        std::optional<DeviceInfo> active;
        // Names of the further devices in the order the page lists them; the connected-slot row
        // shows that receivers and a device with the active slot's product id are left out.
        std::vector<std::string> further;
    } cases[] = {
        {"receiver without a connected slot waits even while connected",
         false,
         true,
         std::nullopt,
         tabGraph({receiverGraphNode(), slot("t1", false, 0x4082)}),
         {},
         State::waitingForReceiver,
         std::nullopt,
         {}},
        {"receiver transport and a graph of only the receiver waits",
         true,
         true,
         std::nullopt,
         tabGraph({receiverGraphNode()}),
         {},
         State::waitingForReceiver,
         std::nullopt,
         {}},
        {"receiver transport without any graph waits",
         true,
         false,
         std::nullopt,
         std::nullopt,
         {tabListedDevice("MX", 0xB034, true)},
         State::waitingForReceiver,
         DeviceInfo{"device:MX", "MX", 0xB034, "bluetooth", true},
         {}},
        {"no graph: the first connected entry is active, the rest are further",
         false,
         true,
         std::nullopt,
         std::nullopt,
         {tabListedDevice("First", 0xB001, false), tabListedDevice("Second", 0xB002, true)},
         State::activeDevice,
         tabListedDevice("Second", 0xB002, true),
         {"First"}},
        {"no graph: a lone disconnected entry is still active",
         false,
         true,
         std::nullopt,
         std::nullopt,
         {tabListedDevice("Only", 0xB001, false)},
         State::activeDevice,
         tabListedDevice("Only", 0xB001, false),
         {}},
        {"not connected and no receiver: empty, whatever the list",
         false,
         false,
         std::nullopt,
         std::nullopt,
         {tabListedDevice("Only", 0xB001, true)},
         State::empty,
         tabListedDevice("Only", 0xB001, true),
         {}},
        {"connected slot: built from the node; receivers and the same product are no further devices",
         true,
         true,
         "t1",
         tabGraph({receiverGraphNode(), slot("t1", true, 0x4082)}),
         {tabListedDevice("Receiver", 0xC52B, true), tabListedDevice("Twin", 0x4082, true),
          tabListedDevice("Other", 0xB023, false)},
         State::activeDevice,
         DeviceInfo{std::nullopt, "Slot t1", 0x4082, "unifyingReceiver", true},
         {"Other"}},
        {"slot without product id carries product id 0",
         true,
         true,
         "t1",
         tabGraph({receiverGraphNode(), slot("t1", true, std::nullopt)}),
         {},
         State::activeDevice,
         DeviceInfo{std::nullopt, "Slot t1", 0, "unifyingReceiver", true},
         {}},
        {"connected but no device known: empty",
         false,
         true,
         std::nullopt,
         std::nullopt,
         {},
         State::empty,
         std::nullopt,
         {}},
    };
    // All cases share one fixture, so every input is set on each pass; a field left unset would
    // carry over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device().setHasReceiverTransport(c.receiverTransport);
        device().setIsConnected(c.connected);
        device().setActiveGraphTargetID(c.activeGraphTargetID);
        orchestrator().setDeviceGraph(c.graph);
        orchestrator().setDevices(c.devices);
        // Built only after all inputs are set, so the page reads this case's values.
        const DeviceTabView page(environment());
        EXPECT_EQ(page.state(), c.state);
        EXPECT_EQ(page.activeDevice(), c.active);
        std::vector<std::string> further;
        // Only names are compared, which is why the table lists further devices by name.
        for (const auto& d : page.secondaryDevices()) further.push_back(d.name);
        EXPECT_EQ(further, c.further);
    }
}

// The graph names t2 active and the device prefers nothing, so Second is shown. Once the device
// prefers t1, the same page shows First, so the preferred target wins over the graph's.
TEST_F(DeviceTabViewTest, ThePreferredTargetFallsBackToTheGraphsActiveTarget) {
    const auto first = targetGraphNode({.id = "t1", .name = "First", .productID = 0x4082, .deviceIndex = 1});
    const auto second = targetGraphNode({.id = "t2", .name = "Second", .productID = 0x407F, .deviceIndex = 2});
    device().setIsConnected(true);
    orchestrator().setDeviceGraph(tabGraph({receiverGraphNode(), first, second}, "t2"));
    const DeviceTabView page(environment());
    EXPECT_EQ(page.activeDevice()->name, "Second");

    device().setActiveGraphTargetID("t1");
    EXPECT_EQ(page.activeDevice()->name, "First");
}

// Only the denied state, or a granted state whose error equals the text from
// inputMonitoringNotEnabled, switches the card to the device access wording. A time-out, an
// unknown state and even an error mentioning a permission keep the mouse wording, so the text is
// compared whole rather than searched.
TEST_F(DeviceTabViewTest, WaitingCardAsksForInputMonitoringUnlessGrantedAndTheErrorIsAnother) {
    const struct {
        const char* name;
        InputMonitoringState permission;
        std::optional<std::string> error;
        const char* title;
        const char* detail;
    } cases[] = {
        {"granted, no error", InputMonitoringState::granted, std::nullopt, "Mouse not available",
         "Wake or reconnect the mouse, then refresh."},
        {"granted, a time-out", InputMonitoringState::granted, "Read timed out", "Mouse not available",
         "Wake or reconnect the mouse, then refresh."},
        {"denied", InputMonitoringState::denied, std::nullopt, "Device access required",
         "Enable device access in General."},
        // No Logitech node to check: the mouse is missing, not the access.
        {"unknown", InputMonitoringState::unknown, std::nullopt, "Mouse not available",
         "Wake or reconnect the mouse, then refresh."},
        {"granted but the device access text", InputMonitoringState::granted,
         RuntimeErrorMessages::inputMonitoringNotEnabled(), "Device access required",
         "Enable device access in General."},
        {"granted, a text naming a permission", InputMonitoringState::granted, "PERMISSION denied on hidraw3",
         "Mouse not available", "Wake or reconnect the mouse, then refresh."},
    };
    device().setHasReceiverTransport(true);
    const auto slot2 = targetGraphNode({.id = "t2", .name = "Two", .isConnected = false, .deviceIndex = 2});
    const auto slot1 = targetGraphNode({.id = "t1", .name = "One", .isConnected = false, .deviceIndex = 1});
    // The graph lists slot t2 before t1, and the card is expected to list t1 first, so the menu is
    // not kept in graph order.
    orchestrator().setDeviceGraph(tabGraph({receiverGraphNode(), slot2, slot1}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture member that the environment's access query reads.
        inputMonitoring = c.permission;
        device().setRuntimeError(c.error);
        const DeviceTabView page(environment());
        // Asserted because the card is only meaningful while the page is waiting; a wrong state
        // stops the case before its card is read.
        ASSERT_EQ(page.state(), State::waitingForReceiver);
        const auto card = page.waitingCard();
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.detail, c.detail);
        ASSERT_EQ(card.menuNodes.size(), 2u);
        EXPECT_EQ(card.menuNodes[0].id, "t1");
    }
}

// Waking or reconnecting cannot help a receiver with nothing paired: the card says so, its menu
// still offers Pair Device, and while a Unifying lock is open the card tells what to do with the mouse.
TEST_F(DeviceTabViewTest, AReceiverWithNothingPairedSaysSoAndShowsThePairingLine) {
    // Only the receiver node is present, so no slot can be listed and the card turns to pairing
    // instead of waking the mouse.
    device().setHasReceiverTransport(true);
    orchestrator().setDeviceGraph(tabGraph({receiverGraphNode()}));
    const DeviceTabView page(environment());
    ASSERT_EQ(page.state(), State::waitingForReceiver);
    auto card = page.waitingCard();
    EXPECT_EQ(card.title, "No mouse paired");
    EXPECT_EQ(card.detail, "No mouse is paired to this receiver. Choose Pair Device in the menu to pair one.");
    EXPECT_TRUE(card.menuNodes.empty());
    EXPECT_EQ(card.pairingPrompt, std::nullopt);

    // The prompt is set on the device after the first card was taken; the next card from the same
    // page carries it.
    device().setReceiverPairingPrompt(std::string(UnifyingPairing::instruction));
    card = page.waitingCard();
    EXPECT_EQ(card.pairingPrompt, "Switch on the mouse to pair, or switch it off and on again");
    EXPECT_EQ(card.title, "No mouse paired") << "the line comes beside the card's own texts";
}

} // namespace
// In this table only the "No mouse was found to pair." text is shown as it is; each other failure
// gets the "Pairing failed: " prefix in front of its unchanged text.
TEST(DeviceTabViewPairingTest, APairingsEndIsWordedAsThePairings) {
    const struct {
        const char* failure;
        const char* shown;
    } cases[] = {
        {"No mouse was found to pair.", "No mouse was found to pair."},
        {"The receiver asked for passkey 654321, which a mouse cannot enter with its clicks.",
         "Pairing failed: The receiver asked for passkey 654321, which a mouse cannot enter with its clicks."},
        {"The device did not answer in time.", "Pairing failed: The device did not answer in time."},
        {"The receiver reported pairing error 7.", "Pairing failed: The receiver reported pairing error 7."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        EXPECT_EQ(DeviceTabView::pairingFailureLine(c.failure), c.shown);
    }
}

} // namespace korvel::device_tab_view_test

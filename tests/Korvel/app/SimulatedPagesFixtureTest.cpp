// The pages' fixture at the level of the application state: what the pages will ask of it reaches
// the simulated receiver and mice.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace korvel::simulated_pages_fixture_test {
namespace {

// Adds views of the active and idle mice on top of the fixture's slot lookups.
class SimulatedPagesFixtureTest : public testing::SimulatedPagesFixture {
protected:
    // When there is no active target, activeSlot returns 0 and mouseInSlot returns null, so this
    // is used only after startWithDeviceReady.
    const sim::SimulatedMouse& activeMouse() const { return *mouseInSlot(activeSlot()); }
    // The idle mouse is whichever of slots 1 and 2 is not active.
    const sim::SimulatedMouse& idleMouse() const { return *mouseInSlot(activeSlot() == 1 ? 2 : 1); }
};

TEST_F(SimulatedPagesFixtureTest, BothSlotsAreOnlineTargetsOfTheirOwnProductsAndTheActiveOneIsNamedByItsMouse) {
    startWithDeviceReady();
    const auto& graph = state->deviceRuntime()->deviceGraph();
    ASSERT_TRUE(graph.has_value());
    std::set<int64_t> slots;
    std::set<uint16_t> products;
    for (const auto& node : graph->nodes) {
        // Only target nodes are counted; the receiver's node is skipped.
        if (node.kind != "target") continue;
        EXPECT_TRUE(node.isConnected) << node.id;
        slots.insert(node.deviceIndex.value_or(0));
        if (node.productID) products.insert(*node.productID);
    }
    EXPECT_EQ(slots, (std::set<int64_t>{1, 2}));
    // The fixture builds the two mice with different product ids, 0xB034 and 0x405E.
    EXPECT_EQ(products.size(), 2u) << "a product id of its own for each slot";
    ASSERT_NE(activeSlot(), 0);
    // Either slot may become active, so the expected name follows the active slot.
    EXPECT_EQ(state->device()->deviceName(), activeSlot() == 1 ? firstMouseName : secondMouseName);
}

TEST_F(SimulatedPagesFixtureTest, DPIAndReportRateAppliedThroughTheStateReachOnlyTheActiveMouse) {
    startWithDeviceReady();
    completion(state->applyDPI(1600));
    // completion runs the apply until it ends, so the mouse's state is read after the write
    // reached it.
    EXPECT_EQ(activeMouse().state().dpi, 1600);
    EXPECT_EQ(state->device()->dpiApplyStatus(), SettingApplyStatus::confirmed());

    // 500 Hz is a 2 ms report interval on the mouse.
    completion(state->applyPollingRate(500));
    EXPECT_EQ(activeMouse().state().reportIntervalMilliseconds, 2);
    EXPECT_EQ(state->device()->pollingApplyStatus(), SettingApplyStatus::confirmed());

    // 1000 DPI and an 8 ms interval are the idle mouse's unchanged default-profile values.
    EXPECT_EQ(idleMouse().state().dpi, 1000) << "the other slot's mouse keeps its own resolution";
    EXPECT_EQ(idleMouse().state().reportIntervalMilliseconds, 8);
}

TEST_F(SimulatedPagesFixtureTest, SelectingTheOtherSlotMakesItsMouseTheTarget) {
    startWithDeviceReady();
    const int64_t other = activeSlot() == 1 ? 2 : 1;
    const auto node = targetNodeInSlot(other);
    ASSERT_TRUE(node.has_value());
    completion(state->selectDeviceTarget(*node));
    // Selection ends before the new target's capabilities load, so the test waits for deviceReady
    // as well.
    ASSERT_TRUE(runUntil([&] { return activeSlot() == other && deviceReady(); }));
    EXPECT_EQ(state->device()->deviceName(), other == 1 ? firstMouseName : secondMouseName);

    completion(state->applyDPI(2400));
    EXPECT_EQ(mouseInSlot(other)->state().dpi, 2400) << "writes now go to the selected mouse";
}

TEST_F(SimulatedPagesFixtureTest, TheReceiverOpensAndClosesPairingAndUnpairsASlot) {
    startWithDeviceReady();
    auto& runtime = *state->deviceRuntime();
    EXPECT_TRUE(completion(runtime.openReceiverPairing(30)));
    EXPECT_TRUE(receiver->isPairingLockOpen());
    EXPECT_TRUE(completion(runtime.closeReceiverPairing()));
    EXPECT_FALSE(receiver->isPairingLockOpen());

    EXPECT_TRUE(completion(runtime.unpairReceiverDevice(2)));
    EXPECT_EQ(receiver->mouse(2), nullptr);
    EXPECT_NE(receiver->mouse(1), nullptr);
    // The graph drops slot 2 only after the unpair returns, so the test waits for it.
    EXPECT_TRUE(runUntil([this] { return !targetNodeInSlot(2).has_value(); })) << "slot 2 leaves the graph";
}

TEST_F(SimulatedPagesFixtureTest, WithBothMiceAsleepTheReceiverWaitsWithoutATarget) {
    // Both mice go offline before the state is made, while the receiver stays plugged.
    firstMouse->setOnline(false);
    secondMouse->setOnline(false);
    makeState();
    // The test first waits until the receiver is seen by either sign. The minute then gives
    // retries a chance to connect, which must not happen.
    ASSERT_TRUE(runUntil([this] { return graphHasReceiver() || state->device()->hasReceiverTransport(); }));
    letAMinutePass();
    EXPECT_FALSE(state->device()->isConnected());
    EXPECT_FALSE(state->device()->activeGraphTargetID().has_value());
}

TEST_F(SimulatedPagesFixtureTest, WithoutTheReceiverNothingConnects) {
    // Passing false leaves the receiver off the bus, so no device is present at all.
    makeState(false);
    ASSERT_TRUE(runUntil([this] { return state->deviceRuntime()->isMonitoringActive(); }));
    letAMinutePass();
    EXPECT_FALSE(state->device()->isConnected());
    EXPECT_FALSE(graphHasReceiver());
    // The runtime lists no devices at all, not just none connected.
    EXPECT_TRUE(state->deviceRuntime()->devices().empty());
}

} // namespace
} // namespace korvel::simulated_pages_fixture_test

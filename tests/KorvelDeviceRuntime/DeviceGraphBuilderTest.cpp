/*
 * Tests DeviceGraphBuilder::inventorySnapshot, which combines the active target state, a map of
 * known devices and a receiver inventory into a device graph and a flat device list. The fixture
 * describes a connected target in slot 2 of a receiver whose pairings also fill slots 1 and 4. A
 * node id joins the kind, the product id or "unknown", the receiver's stable transport identity, a
 * paired suffix that appears only when the pairing has a serial, and the slot. The tests vary
 * whether the product id is known, a direct connection, recorded inventory slots and known
 * devices. A last test checks how DeviceCapabilities merges a fresh probe into stored
 * capabilities.
 */
#include "KorvelDeviceRuntime/DeviceGraphBuilder.h"

#include "KorvelDeviceRuntime/DeviceCapabilities.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace korvel::device_graph_builder_test {
namespace {

// Fills only the slot, the wireless product id and the serial, and leaves the other three fields
// empty.
ReceiverPairingInfo pairing(uint8_t slot, uint16_t wirelessPID, std::optional<std::string> serial) {
    return ReceiverPairingInfo{slot, wirelessPID, std::nullopt, std::nullopt, std::move(serial), std::nullopt};
}

// Node ids in graph order, so the tests check the order as well as the contents.
std::vector<std::string> idsOf(const std::vector<DeviceGraphNode>& nodes) {
    std::vector<std::string> ids;
    for (const auto& node : nodes) ids.push_back(node.id);
    return ids;
}

// A mouse in slot 2 of a Unifying receiver that has two more pairings.
class DeviceGraphBuilderTest : public ::testing::Test {
protected:
    // Giving the device a serial number gives it a stable identity, and that identity is the
    // transport part of every node id here.
    HIDDeviceRef receiverDevice = testing::makeDeviceRef({{"SerialNumber", std::string("RCV-1")}});
    const std::string transport = *receiverDevice.stableIdentity();
    const std::string receiverID = "transport:0xC52B@" + transport;
    const std::string targetID = "target:0xC094@" + transport + "~paired-AACF7FE6789D088C:slot2";
    ActiveTargetState active;
    ReceiverInventory inventory;
    std::map<std::string, KnownDevice> known;

    void SetUp() override {
        active.isConnected = true;
        active.deviceName = "G PRO X Superlight";
        active.productID = 0xC094;
        active.connectionType = "unifyingReceiver";
        active.activeTransportProductID = 0xC52B;
        active.activeTransportIdentity = transport;
        active.activePairingInfo = pairing(2, 0xC094, "1A2B3C4D");
        // Slot 2 repeats activePairingInfo and becomes the active target node. The other two
        // pairings become placeholder sibling nodes.
        active.activeReceiverPairings = {pairing(1, 0x4082, std::nullopt), pairing(2, 0xC094, "1A2B3C4D"),
                                         pairing(4, 0x405E, "5E6F7A8B")};
        active.activeTargetIsReceiverBacked = true;
        active.activeTargetProductIDIsKnown = true;
        active.activeDeviceRef = receiverDevice;
        active.deviceIndex = 2;
        // The feature index cache feeds the target's capabilities, which the first test compares
        // against capabilityInfos.
        active.featureIndexCache = {{0x2201, 4}};
    }

    DeviceGraphResult graph() {
        // value() throws if no graph was built. The session generation 7 is passed through
        // unchanged.
        return DeviceGraphBuilder::inventorySnapshot(active, known, inventory, 7).graph.value();
    }
};

TEST_F(DeviceGraphBuilderTest, ReceiverWithActiveTargetAndPairedSiblings) {
    const auto result = graph();
    // The receiver comes first, then the active target, then the siblings in pairing order. Slot 1
    // has no serial, so its id has no paired suffix.
    EXPECT_EQ(idsOf(result.nodes),
              (std::vector<std::string>{receiverID, targetID, "target:unknown@" + transport + ":slot1",
                                        "target:unknown@" + transport + "~paired-B3CD7905D959E89F:slot4"}));
    EXPECT_EQ(result.activeTargetID, targetID);
    EXPECT_EQ(result.activeReceiverID, receiverID);
    EXPECT_EQ(result.sessionGeneration, 7);

    const auto& receiver = result.nodes[0];
    EXPECT_EQ(receiver.kind, "receiver");
    EXPECT_EQ(receiver.name, "Logitech 0xC52B");
    EXPECT_EQ(receiver.capabilities, DeviceCapabilities::receiverNodeCapabilities());
    const auto& target = result.nodes[1];
    EXPECT_EQ(target.parentID, receiverID);
    EXPECT_EQ(target.deviceIndex, 2);
    EXPECT_EQ(target.productID, 0xC094);
    EXPECT_EQ(target.capabilities, DeviceCapabilities::capabilityInfos(0xC094, {{0x2201, 4}}, false));
    for (const auto& sibling : {result.nodes[2], result.nodes[3]}) {
        EXPECT_EQ(sibling.name, "Paired Logitech device");
        EXPECT_FALSE(sibling.isConnected);
        EXPECT_EQ(sibling.productID, std::nullopt);
        EXPECT_EQ(sibling.parentID, receiverID);
    }
    // The active target's graph id is its known-device id.
    EXPECT_EQ(active.activeKnownDeviceID(), targetID);
}

TEST_F(DeviceGraphBuilderTest, TargetsWithoutAnIdentifiedProduct) {
    // With no product id there is no target node, and slot 2 is not added as a sibling either,
    // which leaves the receiver and slots 1 and 4.
    active.productID.reset();
    auto result = graph();
    EXPECT_EQ(idsOf(result.nodes).size(), 3u) << "receiver and the two siblings, no active target";
    EXPECT_EQ(result.activeTargetID, std::nullopt);
    EXPECT_EQ(result.activeReceiverID, receiverID);

    // A product id that is present but flagged as not known gives an unknown-product placeholder
    // in slot 2 instead of the active target.
    active.productID = 0x0000;
    active.activeTargetProductIDIsKnown = false;
    active.deviceName.reset();
    result = graph();
    EXPECT_EQ(result.activeTargetID, std::nullopt);
    ASSERT_GE(result.nodes.size(), 2u);
    EXPECT_EQ(result.nodes[1].id, "target:unknown@" + transport + "~paired-AACF7FE6789D088C:slot2");
    EXPECT_EQ(result.nodes[1].name, "Paired Logitech device");
    EXPECT_EQ(result.nodes[1].productID, std::nullopt);
    EXPECT_EQ(active.currentDeviceInfo(), std::nullopt) << "a slot's unconfirmed product id is not listed";
}

TEST_F(DeviceGraphBuilderTest, DirectTargetHasNoParentNoIndexAndNoReceiver) {
    ActiveTargetState direct;
    direct.isConnected = true;
    direct.productID = 0xB023;
    direct.activeTargetProductIDIsKnown = true;
    direct.activeTransportProductID = 0xB023;
    direct.activeDeviceRef = testing::makeDeviceRef();
    // With no known devices, the list holds only the direct target.
    const auto result = DeviceGraphBuilder::inventorySnapshot(direct, {}, inventory, 1);

    ASSERT_EQ(result.graph->nodes.size(), 1u);
    const auto& node = result.graph->nodes.front();
    EXPECT_EQ(node.id, "target:0xB023:direct");
    EXPECT_EQ(node.name, "MX Master 3");
    EXPECT_EQ(node.connectionType, "unknown");
    EXPECT_EQ(node.parentID, std::nullopt);
    EXPECT_EQ(node.deviceIndex, std::nullopt);
    EXPECT_EQ(result.graph->activeReceiverID, std::nullopt);
    ASSERT_EQ(result.devices.size(), 1u);
    // The list id is the device identity followed by ":0xB023", while the graph node uses the
    // direct form of the id.
    EXPECT_EQ(result.devices.front(), (DeviceInfo{direct.activeDeviceRef->identity() + ":0xB023",
                                                  "Unknown Logitech Device", 0xB023, "unknown", true}));
}

TEST_F(DeviceGraphBuilderTest, InventoryNodesReplaceSlotsButNeverTheActiveTarget) {
    // Builds a live slot record on this receiver's transport.
    const auto slotOf = [&](uint8_t slot, ReceiverPairingInfo record) {
        return ReceiverSlotSnapshot{1, transport, 0xC52B, slot, ReceiverSlotState::live(record)};
    };
    ASSERT_TRUE(inventory.recordReceiverSlots(transport, receiverID,
                                              {slotOf(1, pairing(1, 0x4082, std::nullopt)),
                                               slotOf(2, pairing(2, 0xC094, "1A2B3C4D")),
                                               slotOf(5, pairing(5, 0xB023, std::nullopt))},
                                              true, receiverDevice, known));
    // A receiver that is not in the graph.
    ASSERT_TRUE(inventory.recordReceiverSlots("elsewhere", "transport:0xC548@elsewhere",
                                              {{1, "elsewhere", 0xC548, 1, ReceiverSlotState::live(std::nullopt)}},
                                              true, std::nullopt, known));
    const auto result = graph();
    // Slot 1 gets a product-named node, slot 4 keeps its placeholder, slot 5 is appended, and slot
    // 2 stays the live target node.
    EXPECT_EQ(idsOf(result.nodes),
              (std::vector<std::string>{receiverID, targetID, "target:0x4082@" + transport + ":slot1",
                                        "target:unknown@" + transport + "~paired-B3CD7905D959E89F:slot4",
                                        "target:0xB023@" + transport + ":slot5"}));
    EXPECT_EQ(result.nodes[1].name, "G PRO X Superlight") << "the live target node stays";
    EXPECT_TRUE(result.nodes[2].isConnected) << "the recorded slot 1 replaced the sibling placeholder";
}

TEST_F(DeviceGraphBuilderTest, DeviceListPutsTheCurrentTargetFirstAndSkipsItsKnownEntry) {
    const auto mouse = testing::makeDeviceRef();
    // A stale known entry under the target's id: the list shows the live name instead, and the
    // entry does not appear twice.
    known[targetID] = KnownDevice{targetID, 0xC094, "old name", "unifyingReceiver"};
    known[receiverID] = KnownDevice{receiverID, 0xC52B, "Unifying Receiver", "unifyingReceiver"};
    known[mouse.identity() + ":0xB023"] = KnownDevice{mouse.identity() + ":0xB023", 0xB023, "MX", "bluetooth"};
    const auto result = DeviceGraphBuilder::inventorySnapshot(active, known, inventory, 7);

    // Three entries: the live target first, then the other known devices. The known entry for the
    // target is skipped.
    ASSERT_EQ(result.devices.size(), 3u);
    EXPECT_EQ(result.devices[0], (DeviceInfo{targetID, "G PRO X Superlight", 0xC094, "unifyingReceiver", true}));
    EXPECT_EQ(result.devices[1].id, mouse.identity() + ":0xB023");
    EXPECT_EQ(result.devices[2].id, receiverID);
    // The known receiver is the active receiver node already; the Bluetooth mouse joins as its own node.
    EXPECT_EQ(idsOf(result.graph->nodes).back(), mouse.identity() + ":0xB023");
    // Receiver, target and two siblings, plus one node for the known mouse.
    EXPECT_EQ(result.graph->nodes.size(), 5u);
}

TEST(DeviceCapabilitiesTest, MergesAFreshProbeIntoStoredCapabilities) {
    // Only the feature id, the state and the index vary between entries.
    const auto entry = [](const char* featureID, const char* state, std::optional<int64_t> index) {
        return DeviceCapabilityInfo{featureID, "name", state, index, {}};
    };
    const std::vector<DeviceCapabilityInfo> stored = {entry("0x2201", "available", 4), entry("0x1004", "expected", {})};
    const std::vector<DeviceCapabilityInfo> fresh = {entry("0x2201", "expected", {}), entry("0x1004", "available", 2),
                                                     entry("0x0005", "expected", {})};
    // With false, the result is sorted by feature id. A stored available entry wins over a fresh
    // expected one, a fresh available entry with an index replaces a stored expected one, and a
    // feature seen only in the fresh probe is added.
    EXPECT_EQ(DeviceCapabilities::mergeCapabilityInfos(stored, fresh, false),
              (std::vector<DeviceCapabilityInfo>{entry("0x0005", "expected", {}), entry("0x1004", "available", 2),
                                                 entry("0x2201", "available", 4)}));
    // With true, a stored feature missing from the fresh probe becomes unavailable and loses its
    // index.
    EXPECT_EQ(DeviceCapabilities::mergeCapabilityInfos(stored, {entry("0x1004", "available", 2)}, true),
              (std::vector<DeviceCapabilityInfo>{entry("0x1004", "available", 2), entry("0x2201", "unavailable", {})}));
}

} // namespace
} // namespace korvel::device_graph_builder_test

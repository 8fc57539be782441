/*
 * Tests ReceiverInventory, which keeps per-transport maps from slot index to a DeviceGraphNode and
 * to the HID device a slot was seen through. It also erases stale entries from a KnownDevices map
 * passed by reference. The fixture models one Unifying receiver reached through two HID devices,
 * `first` and `second`, and `record` always passes the enabling flag. The tests cover change
 * reporting, which HID device may downgrade or remove a live slot, slot identity changes,
 * unpairing, pruning to plugged devices, clearing, and recording adopted targets with merged
 * capabilities.
 */
#include "KorvelDeviceRuntime/ReceiverInventory.h"

#include "KorvelServices/DeviceGraphNodeID.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace korvel::receiver_inventory_test {
namespace {

// Builds a pairing record for `slot`; its two other optional fields stay empty.
ReceiverPairingInfo pairing(uint8_t slot, uint16_t wirelessPID, std::optional<std::string> serial,
                            std::optional<std::string> name = std::nullopt) {
    return ReceiverPairingInfo{slot, wirelessPID, std::move(name), std::nullopt, std::move(serial), std::nullopt};
}

// One Unifying receiver seen through two HID devices (two of its interfaces).
class ReceiverInventoryTest : public ::testing::Test {
protected:
    // Transport identity shared by the fixture's snapshots, its receiver id and the lookups in
    // `node`.
    const std::string transport = "serial-00000000000000AB";
    const std::string receiverID = "transport:0xC52B@" + transport;
    HIDDeviceRef first = testing::makeDeviceRef();
    HIDDeviceRef second = testing::makeDeviceRef();
    ReceiverInventory inventory;
    ReceiverInventory::KnownDevices known;

    // Every fixture snapshot carries the same leading value, the fixture transport and product
    // 0xC52B; only the slot index and state vary.
    ReceiverSlotSnapshot slot(uint8_t index, ReceiverSlotState state) {
        return ReceiverSlotSnapshot{1, transport, 0xC52B, index, std::move(state)};
    }

    // Returns whether the inventory reports a change. The fourth argument is true here; the first
    // test shows that false records nothing.
    bool record(std::vector<ReceiverSlotSnapshot> snapshots, std::optional<HIDDeviceRef> through) {
        return inventory.recordReceiverSlots(transport, receiverID, snapshots, true, through, known);
    }

    // Returns the node for `index` under the fixture transport, or nullptr when either the
    // transport or the slot is absent.
    const DeviceGraphNode* node(uint8_t index) const {
        const auto& targets = inventory.targetsByTransportID();
        const auto nodes = targets.find(transport);
        if (nodes == targets.end()) return nullptr;
        const auto found = nodes->second.find(index);
        return found == nodes->second.end() ? nullptr : &found->second;
    }
};

TEST_F(ReceiverInventoryTest, RecordsSlotNodesAndReportsOnlyRealChanges) {
    const std::vector<ReceiverSlotSnapshot> listing = {
        slot(1, ReceiverSlotState::live(pairing(1, 0xC094, "1A2B3C4D"))),
        slot(2, ReceiverSlotState::paired(pairing(2, 0x4082, std::nullopt, "M720"))),
        slot(3, ReceiverSlotState::live(std::nullopt)),
    };
    // With the flag false, the listing is ignored and no change is reported.
    EXPECT_FALSE(inventory.recordReceiverSlots(transport, receiverID, listing, false, first, known));
    EXPECT_TRUE(inventory.targetsByTransportID().empty());

    EXPECT_TRUE(record(listing, first));
    EXPECT_FALSE(record(listing, first)) << "the same listing again is no change";
    // Unknown states neither replace nor remove the stored slots, so no change is reported.
    EXPECT_FALSE(record({slot(1, ReceiverSlotState::unknown()), slot(2, ReceiverSlotState::unknown())}, first));

    ASSERT_NE(node(1), nullptr);
    // A live slot with a serial gets a "~paired-" token in its id. It takes the device-table name
    // for 0xC094, because the pairing record has no name. It is connected and has the receiver as
    // its parent. The capabilities are compared with themselves here and counted separately below.
    EXPECT_EQ(*node(1), (DeviceGraphNode{"target:0xC094@" + transport + "~paired-AACF7FE6789D088C:slot1", "target",
                                         "G PRO X Superlight", uint16_t{0xC094}, "unifyingReceiver", true, receiverID,
                                         1, node(1)->capabilities}));
    EXPECT_EQ(node(1)->capabilities.size(), 8u);
    // A paired slot without a serial gets no token, keeps the pairing record's name, and is not
    // connected.
    EXPECT_EQ(node(2)->id, "target:0x4082@" + transport + ":slot2");
    EXPECT_EQ(node(2)->name, "M720");
    EXPECT_FALSE(node(2)->isConnected);
    // A live slot with no pairing record gets "unknown" in place of a product ID and a generic
    // name.
    EXPECT_EQ(node(3)->id, "target:unknown@" + transport + ":slot3");
    EXPECT_EQ(node(3)->name, "Paired Logitech device");
    // Only live slots remember the HID device they were seen through.
    const auto& devices = inventory.deviceRefsByTransportID().at(transport);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices.contains(1) && devices.contains(3));
}

// A live slot recorded through `first` cannot be downgraded to paired or removed by reports
// through `second`; those reports change nothing.
TEST_F(ReceiverInventoryTest, AnotherHIDDeviceCannotDowngradeOrRemoveALiveSlot) {
    ASSERT_TRUE(record({slot(2, ReceiverSlotState::live(pairing(2, 0x4082, "1A2B3C4D")))}, first));
    const DeviceGraphNode live = *node(2);

    EXPECT_FALSE(record({slot(2, ReceiverSlotState::paired(pairing(2, 0x4082, "1A2B3C4D")))}, second));
    EXPECT_FALSE(record({slot(2, ReceiverSlotState::disconnected())}, second));
    EXPECT_EQ(*node(2), live);

    // The device it was seen through may.
    EXPECT_TRUE(record({slot(2, ReceiverSlotState::paired(pairing(2, 0x4082, "1A2B3C4D")))}, first));
    EXPECT_FALSE(node(2)->isConnected);
    known[live.id] = KnownDevice{live.id, 0x4082, "M720", "unifyingReceiver"};
    // Removing the receiver's only slot empties both maps and erases the KnownDevices entry whose
    // id matches the slot node.
    EXPECT_TRUE(record({slot(2, ReceiverSlotState::disconnected())}, first));
    EXPECT_TRUE(inventory.targetsByTransportID().empty());
    EXPECT_TRUE(inventory.deviceRefsByTransportID().empty());
    EXPECT_TRUE(known.empty());
}

// A new serial for the same slot and product changes the node id. The old id is erased from
// KnownDevices, while unrelated entries stay.
TEST_F(ReceiverInventoryTest, ASlotThatChangesIdentityLeavesTheKnownDevices) {
    ASSERT_TRUE(record({slot(2, ReceiverSlotState::live(pairing(2, 0x4082, "1A2B3C4D")))}, first));
    const std::string oldID = node(2)->id;
    known[oldID] = KnownDevice{oldID, 0x4082, "M720", "unifyingReceiver"};
    known["other"] = KnownDevice{"other", 0xB023, "MX Master 3", "bluetooth"};

    // A live report without a pairing record keeps whatever is stored.
    EXPECT_FALSE(record({slot(2, ReceiverSlotState::live(std::nullopt))}, first));
    EXPECT_TRUE(record({slot(2, ReceiverSlotState::live(pairing(2, 0x4082, "5E6F7A8B")))}, first));
    EXPECT_EQ(node(2)->id, "target:0x4082@" + transport + "~paired-B3CD7905D959E89F:slot2");
    EXPECT_FALSE(known.contains(oldID));
    EXPECT_TRUE(known.contains("other"));
}

// removePairing reports false for a slot that is not stored (slot 5).
TEST_F(ReceiverInventoryTest, UnpairingRemovesTheSlotAndItsKnownDevice) {
    ASSERT_TRUE(record({slot(1, ReceiverSlotState::live(pairing(1, 0xC094, std::nullopt))),
                        slot(3, ReceiverSlotState::live(pairing(3, 0x4082, "1A2B3C4D")))},
                       first));
    const std::string slot3 = node(3)->id;
    known[slot3] = KnownDevice{slot3, 0x4082, "M720", "unifyingReceiver"};

    EXPECT_FALSE(inventory.removePairing(5, transport, std::nullopt, known));
    // Removing slot 3 also removes its HID device entry and its KnownDevices entry. Slot 1 keeps
    // the receiver's entry in the HID device map.
    EXPECT_TRUE(inventory.removePairing(3, transport, "1A2B3C4D", known));
    EXPECT_EQ(node(3), nullptr);
    EXPECT_FALSE(inventory.deviceRefsByTransportID().at(transport).contains(3));
    EXPECT_TRUE(known.empty());

    // Without a transport every receiver is visited; the last slot takes the receiver with it.
    EXPECT_TRUE(inventory.removePairing(1, std::nullopt, std::nullopt, known));
    EXPECT_TRUE(inventory.targetsByTransportID().empty());
    EXPECT_TRUE(inventory.deviceRefsByTransportID().empty());
}

// A second receiver with product 0xC548 is keyed by its stable identity and holds two live slots.
// The fixture receiver's slot is recorded through `first`, which is not in the pruning list.
TEST_F(ReceiverInventoryTest, PruningDropsUnpluggedReceiversAndClearingReportsOnlyWhenSomethingWasHeld) {
    const auto receiver = testing::makeDeviceRef({{"SerialNumber", std::string("RCV-1")}});
    const std::string liveTransport = *receiver.stableIdentity();
    ASSERT_TRUE(inventory.recordReceiverSlots(liveTransport, "transport:0xC548@" + liveTransport,
                                              {{1, liveTransport, 0xC548, 1, ReceiverSlotState::live(std::nullopt)},
                                               {1, liveTransport, 0xC548, 2, ReceiverSlotState::live(std::nullopt)}},
                                              true, receiver, known));
    ASSERT_TRUE(record({slot(1, ReceiverSlotState::live(std::nullopt))}, first));

    // Pruning to the plugged HID devices drops every receiver that was seen only through devices
    // not in the list.
    inventory.pruneToDevices({receiver});
    EXPECT_EQ(inventory.targetsByTransportID().size(), 1u);
    EXPECT_TRUE(inventory.targetsByTransportID().contains(liveTransport));
    EXPECT_EQ(inventory.deviceRefsByTransportID().at(liveTransport).size(), 2u);

    // clear reports true only when something was held, so a second call reports false.
    EXPECT_TRUE(inventory.clear());
    EXPECT_FALSE(inventory.clear());
}

// recordAdoptedTarget places an adopted receiver-backed target into the slot map of the receiver's
// stable identity.
TEST_F(ReceiverInventoryTest, AdoptedTargetRecordsItsSlotAndMergesCapabilities) {
    const auto receiver = testing::makeDeviceRef({{"SerialNumber", std::string("RCV-1")}});
    const std::string receiverTransport = *receiver.stableIdentity();
    AdoptedDeviceIdentity identity;
    identity.transportProductID = 0xC52B;
    identity.connectionType = "unifyingReceiver";
    identity.isReceiverBackedTarget = true;
    identity.receiverPairingInfo = pairing(2, 0xC094, std::nullopt);

    // With the first argument false, nothing is recorded.
    EXPECT_FALSE(inventory.recordAdoptedTarget(false, identity, 2, {}, false, receiver, known));
    // The node id uses the pairing record's wireless PID and slot, with no token since there is no
    // serial. The parent id uses the identity's transport product ID. The name stays generic even
    // though 0xC094 has a device-table name elsewhere.
    ASSERT_TRUE(inventory.recordAdoptedTarget(true, identity, 2, {{0x2201, 4}}, false, receiver, known));
    const auto& nodes = inventory.targetsByTransportID().at(receiverTransport);
    const auto& adopted = nodes.at(2);
    EXPECT_EQ(adopted.id, "target:0xC094@" + receiverTransport + ":slot2");
    EXPECT_EQ(adopted.parentID, "transport:0xC52B@" + receiverTransport);
    EXPECT_EQ(adopted.name, "Paired Logitech device");
    EXPECT_TRUE(adopted.isConnected);

    // Looks a feature up in the slot's capabilities; returns "missing" when it is absent.
    const auto stateOf = [&](const std::string& featureID) {
        for (const auto& info : inventory.targetsByTransportID().at(receiverTransport).at(2).capabilities) {
            if (info.featureID == featureID) return info.state;
        }
        return std::string("missing");
    };
    EXPECT_EQ(stateOf("0x2201"), "available");
    // 0x1B04 was not reported but is listed as "expected", so the capabilities also hold features
    // that were never seen.
    EXPECT_EQ(stateOf("0x1B04"), "expected");
    // A later complete enumeration without 0x2201 marks it unavailable.
    EXPECT_TRUE(inventory.recordAdoptedTarget(true, identity, 2, {{0x1B04, 7}}, true, receiver, known));
    EXPECT_EQ(stateOf("0x2201"), "unavailable");
    EXPECT_EQ(stateOf("0x1B04"), "available");
    // The same complete report again changes nothing.
    EXPECT_FALSE(inventory.recordAdoptedTarget(true, identity, 2, {{0x1B04, 7}}, true, receiver, known));
}

} // namespace
} // namespace korvel::receiver_inventory_test

// The runtime's diagnostics, inventory events, device graph and known devices, reached through
// the runtime: the state they read, the clock and permission they ask, the events they publish.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvel::device_runtime_inventory_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Access = HIDAccessChecking::HIDAccessType;

// The test writes the adopted target's fields through the peer, records diagnostics, and reads
// them back with telemetrySnapshot. The overall telemetryQuality follows the most recently
// recorded sample. A read with no partial failures gives "stable", and a later discovery or
// failure diagnostic turns the overall quality to "unavailable".
TEST(DeviceRuntimeInventoryTest, SamplesDescribeTheAdoptedTargetAndSetTheQuality) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    auto& target = Peer::target(runtime);
    target.deviceName = "MX Master 3S";
    target.productID = 0xB034;
    target.connectionType = "bluetooth";
    target.featureIndexCache = {{0x2201, 9}, {0x0005, 4}};

    DeviceSnapshot read;
    read.batteryPercent = 80;
    runtime.recordTelemetryDiagnostic(read, {});
    auto snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_EQ(snapshot.telemetryQuality, "stable");
    ASSERT_EQ(snapshot.telemetryDiagnostics.size(), 1u);
    const auto& sample = snapshot.telemetryDiagnostics.back();
    // The sample takes its timestamp from the harness's fixed wall clock, so an exact equality
    // holds.
    EXPECT_EQ(sample.capturedAt, testing::RuntimeHarness::wallNow);
    EXPECT_EQ(sample.deviceName, "MX Master 3S");
    EXPECT_EQ(sample.productID, 0xB034);
    EXPECT_EQ(sample.transport, "bluetooth");
    // The feature cache is filled in one key order and comes back sorted ascending, with each key
    // as hex text. For example, {0x2201→9, 0x0005→4} becomes "0x0005"/4 followed by "0x2201"/9.
    EXPECT_EQ(sample.featureIndices, (std::vector<TelemetryFeatureIndex>{{"0x0005", 4}, {"0x2201", 9}}));
    EXPECT_EQ(sample.batteryPercent, 80);

    // A discovery result with an empty feature list still adds a sample. The sample's error
    // message is the diagnostics object's own summary() text.
    const FeatureDiscoveryDiagnostics nothingFound{0xFF, {}, "count-missed"};
    runtime.recordFeatureDiscoveryDiagnostic(nothingFound);
    snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_EQ(snapshot.telemetryQuality, "unavailable") << "a discovery that found nothing still counts";
    EXPECT_EQ(snapshot.telemetryDiagnostics.back().errorClass, "featureDiscovery");
    EXPECT_EQ(snapshot.telemetryDiagnostics.back().errorMessage, nothingFound.summary());

    // These two calls add samples 2 and 3. Sample 2 is a read carrying one partial-failure string
    // and is marked "degraded". Sample 3 comes from the failure call: its text goes into
    // partialFailures, its class into errorClass, and, being last, it sets the overall quality.
    runtime.recordTelemetryDiagnostic(read, {"battery: out of range"});
    runtime.recordTelemetryFailureDiagnostic("Telemetry refresh failed", "hidTimeout");
    snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_EQ(snapshot.telemetryDiagnostics.at(2).quality, "degraded");
    EXPECT_EQ(snapshot.telemetryQuality, "unavailable");
    EXPECT_EQ(snapshot.telemetryDiagnostics.back().errorClass, "hidTimeout");
    EXPECT_EQ(snapshot.telemetryDiagnostics.back().partialFailures,
              std::vector<std::string>{"Telemetry refresh failed"});
}

// One runtime serves all three cases, and each case changes the access stub before calling, so the
// answer is taken fresh on every call rather than remembered. The hint is appended only when the
// listen preflight fails and HID access is denied. A granted preflight adds nothing even with
// access denied, and an unknown access adds nothing either.
TEST(DeviceRuntimeInventoryTest, TheInputMonitoringHintFollowsThePermissionAskedOnEveryCall) {
    const std::string noFeatures = "Korvel reached the Logitech USB receiver (PID 0xC52B), but the paired device did "
                                   "not report any HID++ features for battery, DPI, polling, or buttons.";
    const struct {
        const char* name;
        bool preflight;
        Access hidAccess;
        std::string hint;
    } cases[] = {
        {"granted", true, Access::denied, ""},
        {"denied", false, Access::denied, " " + RuntimeErrorMessages::inputMonitoringNotEnabled()},
        {"unknown", false, Access::unknown, ""},
    };
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.access->listenPreflight = c.preflight;
        h.access->hidAccess = c.hidAccess;
        EXPECT_EQ(runtime.appendingInputMonitoringHint("Failed."), "Failed." + c.hint);
        EXPECT_EQ(runtime.receiverNoFeaturesMessage(0xC52B), noFeatures + c.hint);
        // Only the prefix of the no-response message is checked, so this holds whichever case is
        // active.
        EXPECT_TRUE(runtime.receiverNoResponseMessage(0xC548).starts_with(
            "Korvel can see the Logitech USB receiver (PID 0xC548), but"));
    }
}

// Pulls generation numbers from the stream into seen until next() yields an empty value, then sets
// ended. Both pointers must outlive the task; the tests keep them as locals and drain the loop
// before returning.
asio::awaitable<void> collect(AsyncStream<int64_t> stream, std::vector<int64_t>* seen, bool* ended) {
    for (;;) {
        auto generation = co_await stream.next();
        if (!generation) break;
        seen->push_back(*generation);
    }
    *ended = true;
    co_return;
}

// Builds a slot snapshot for receiver product 0xC52B with the given transport, slot index and
// state; the first field stays 0.
ReceiverSlotSnapshot slot(const std::string& transport, uint8_t index, ReceiverSlotState state) {
    return ReceiverSlotSnapshot{0, transport, 0xC52B, index, std::move(state)};
}

// Early subscriber trace: the first listing publishes generation 1. Repeating the same listing, a
// listing with an unknown slot, and a call whose flag is false publish nothing. A late subscriber
// receives the current generation, 1, as soon as it subscribes. Of the two pairing updates, only
// one change is published, as generation 2. Every subscriber sees the same sequence.
TEST(DeviceRuntimeInventoryTest, InventoryWritesPublishOnlyRealChangesToEverySubscriber) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    const auto receiver = testing::makeDeviceRef();
    const auto transport = transportRuntimeID(receiver);
    const auto receiverID = DeviceGraphNodeID::receiverNodeID(0xC52B, transport);
    const ReceiverPairingInfo m720{1, 0x405E, "M720 Triathlon", 2, "0A0B0C0D", 8};
    const std::vector<ReceiverSlotSnapshot> listing = {slot(transport, 1, ReceiverSlotState::live(m720)),
                                                       slot(transport, 2, ReceiverSlotState::disconnected())};
    std::vector<int64_t> early;
    bool earlyEnded = false;
    spawnTask(h.platform.io.get_executor(), collect(h.run(runtime.deviceInventoryEvents()), &early, &earlyEnded));

    runtime.recordReceiverInventory(transport, receiverID, listing, true, receiver);
    runtime.recordReceiverInventory(transport, receiverID, listing, true, receiver);
    runtime.recordReceiverInventory(transport, receiverID, {slot(transport, 1, ReceiverSlotState::unknown())}, true,
                                    receiver);
    runtime.recordReceiverInventory(transport, receiverID, {slot(transport, 3, ReceiverSlotState::live(m720))}, false,
                                    receiver);
    h.drain();
    EXPECT_EQ(early, std::vector<int64_t>{1}) << "the same listing twice, an unknown slot, not a slot listing";

    std::vector<int64_t> late;
    bool lateEnded = false;
    spawnTask(h.platform.io.get_executor(), collect(h.run(runtime.deviceInventoryEvents()), &late, &lateEnded));
    h.drain();
    EXPECT_EQ(late, std::vector<int64_t>{1}) << "a late subscriber learns the current generation";

    // The call for slot 4 names a slot the stored listing does not hold and adds no generation.
    // The call for slot 1 does, and afterwards no targets remain for the transport.
    runtime.updateReceiverPairingInventory(4, transport, std::nullopt);
    runtime.updateReceiverPairingInventory(1, transport, m720.serial);
    h.drain();
    EXPECT_EQ(early, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(Peer::receiverInventory(runtime).targetsByTransportID().empty()) << "its only slot was unpaired";

    // The listing is a change from the empty inventory and publishes generation 3.
    // rebuildKnownDevices with no devices then drops its targets, so the explicit publish that
    // follows finds nothing to clear and adds no generation.
    runtime.recordReceiverInventory(transport, receiverID, listing, true, receiver);
    runtime.rebuildKnownDevices({}); // the receiver was unplugged
    EXPECT_TRUE(Peer::receiverInventory(runtime).targetsByTransportID().empty());
    runtime.publishDeviceInventoryEvent(); // nothing left to clear
    h.drain();
    EXPECT_EQ(early, (std::vector<int64_t>{1, 2, 3}));

    // Here the listing publishes 4. The explicit publish then clears the still-present targets and
    // publishes 5, which is why the inventory is empty afterwards.
    runtime.recordReceiverInventory(transport, receiverID, listing, true, receiver);
    runtime.publishDeviceInventoryEvent();
    h.drain();
    EXPECT_TRUE(Peer::receiverInventory(runtime).targetsByTransportID().empty());
    EXPECT_EQ(early, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(late, (std::vector<int64_t>{1, 2, 3, 4, 5}));

    // Stopping monitoring ends every subscriber's stream, so both collect tasks leave their loops
    // and set their flags.
    h.run(runtime.stopMonitoring());
    h.drain();
    EXPECT_TRUE(earlyEnded);
    EXPECT_TRUE(lateEnded);
}

// The target is set up as a receiver-backed slot 2 with session generation 4, and the receiver's
// pairings also list slot 3. Entries put the active device first and then sort by product id, so
// 0xB023 comes before 0xC52B. The graph orders the receiver, the target under it, a placeholder
// for slot 3, and then the directly connected mouse.
TEST(DeviceRuntimeInventoryTest, SnapshotListsTheCurrentTargetFirstAndGraphsItUnderItsReceiver) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    const auto receiver = testing::makeDeviceRef();
    const auto mouse = testing::makeDeviceRef();
    const auto transport = transportRuntimeID(receiver);
    runtime.rebuildKnownDevices({{0xC52B, "USB Receiver", receiver}, {0xB023, "MX Anywhere 3", mouse}});
    auto& target = Peer::target(runtime);
    target.isConnected = true;
    target.deviceName = "M720 Triathlon";
    target.productID = 0x405E;
    target.activeTargetProductIDIsKnown = true;
    target.activeTargetIsReceiverBacked = true;
    target.connectionType = "unifyingReceiver";
    target.activeDeviceRef = receiver;
    target.activeTransportIdentity = transport;
    target.activeTransportProductID = 0xC52B;
    target.deviceIndex = 2;
    target.activePairingInfo = ReceiverPairingInfo{2, 0x405E, "M720 Triathlon", 2, "0A0B0C0D", 8};
    // The slot 3 pairing has an empty name and becomes a placeholder node built from its slot and
    // serial, not a full target node.
    target.activeReceiverPairings = {*target.activePairingInfo, ReceiverPairingInfo{3, 0xB034, {}, 2, "11", {}}};
    Peer::targetSessionGeneration(runtime) = 4;
    const auto targetID = DeviceGraphNodeID::targetNodeID(
        0x405E, 2, DeviceGraphNodeID::pairedTargetIdentity(transport, std::string("0A0B0C0D")));
    // Adoption stores the target's own entry.
    Peer::knownDevices(runtime)[targetID] = KnownDevice{targetID, 0x405E, "M720 Triathlon", "unifyingReceiver"};
    const auto receiverID = DeviceGraphNodeID::receiverNodeID(0xC52B, transport);

    EXPECT_EQ(runtime.activeKnownDeviceID(), targetID);
    EXPECT_EQ(runtime.activeGraphTargetID(), targetID);
    // The serial is looked up by slot number among the active target's pairings.
    EXPECT_EQ(runtime.pairingSerial(2), "0A0B0C0D");
    const auto entries = runtime.knownDeviceEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, targetID) << "the active entry first, then by product id";
    EXPECT_EQ(entries[1].productID, 0xB023);
    EXPECT_EQ(entries[2].id, receiverID);

    const auto result = h.run(runtime.deviceInventorySnapshot());
    // The known-device map holds the target's own entry, so the list would repeat the target if
    // that entry were not merged with it.
    ASSERT_EQ(result.devices.size(), 3u) << "the target once, then the other known devices";
    EXPECT_EQ(result.devices[0], (DeviceInfo{targetID, "M720 Triathlon", 0x405E, "unifyingReceiver", true}));
    EXPECT_EQ(result.devices[1].productID, 0xB023);
    EXPECT_EQ(result.devices[2].id, receiverID);
    ASSERT_TRUE(result.graph);
    const auto& graph = *result.graph;
    EXPECT_EQ(graph.activeTargetID, targetID);
    EXPECT_EQ(graph.activeReceiverID, receiverID);
    EXPECT_EQ(graph.sessionGeneration, 4);
    std::vector<std::string> ids;
    for (const auto& node : graph.nodes) ids.push_back(node.id);
    const auto sibling = DeviceGraphNodeID::placeholderTargetNodeID(
        3, DeviceGraphNodeID::pairedTargetIdentity(transport, std::string("11")));
    // A directly connected device's node id is its HID device identity followed by ":" and its
    // product id in hex.
    const auto mouseID = mouse.identity() + ":0xB023";
    EXPECT_EQ(ids, (std::vector<std::string>{receiverID, targetID, sibling, mouseID}));
    EXPECT_EQ(graph.nodes[1].parentID, receiverID);
}

// Some mice reached directly answer at device index 0x01 rather than 0xFF: the list and the graph
// still name such a mouse once, by its own HID device, as its arrival and its adoption did.
TEST(DeviceRuntimeInventoryTest, ADirectMouseIsListedOnceWhateverIndexItAnswersAt) {
    // Each index gets its own harness, so nothing carries over from one iteration to the next.
    for (const uint8_t index : {uint8_t{0xFF}, uint8_t{0x01}}) {
        SCOPED_TRACE(static_cast<int>(index));
        testing::RuntimeHarness h;
        auto& runtime = h.make();
        const auto mouse = testing::makeDeviceRef();
        const auto mouseID = mouse.identity() + ":0xB034";
        // The arrival lists the mouse under its HID identity, and adoption must resolve to that
        // same id rather than add a second entry.
        runtime.rebuildKnownDevices({{0xB034, "MX Master 3S", mouse}}); // as its arrival lists it
        AdoptedDeviceIdentity identity;
        identity.transportProductID = 0xB034;
        identity.transportName = "MX Master 3S";
        identity.targetProductID = 0xB034;
        identity.targetProductIDIsKnown = true;
        identity.displayName = "MX Master 3S";
        identity.connectionType = "bluetooth";
        runtime.commitAdoption(
            {std::make_shared<testing::InertHIDDeviceHandle>(), mouse, identity, index, {{0x2201, 4}}, true, true});

        EXPECT_EQ(runtime.activeKnownDeviceID(), mouseID);
        const auto result = h.run(runtime.deviceInventorySnapshot());
        ASSERT_EQ(result.devices.size(), 1u);
        EXPECT_EQ(result.devices[0], (DeviceInfo{mouseID, "MX Master 3S", 0xB034, "bluetooth", true}));
        ASSERT_TRUE(result.graph);
        ASSERT_EQ(result.graph->nodes.size(), 1u);
        // The single node is the mouse itself, and it is also the active target.
        EXPECT_EQ(result.graph->nodes[0].id, result.graph->activeTargetID);
    }
}

// The application tells a stale device session by the graph's session counter and addresses its
// writes with the active target id: the counter is there with no target too, and the id only while
// a target is adopted.
TEST(DeviceRuntimeInventoryTest, TheGraphCarriesTheSessionAlwaysAndTheActiveTargetOnlyWhileOneIsAdopted) {
    // This harness drives real monitoring over the simulated bus. graphOf records a failure if the
    // graph is missing but goes on with an empty default graph, so the later checks fail cleanly
    // instead of dereferencing nothing.
    testing::MonitoringHarness h;
    const auto graphOf = [&h] {
        const auto result = h.run(h.rt().deviceInventorySnapshot());
        EXPECT_TRUE(result.graph);
        return result.graph.value_or(DeviceGraphResult{});
    };

    const auto fresh = graphOf();
    EXPECT_EQ(fresh.activeTargetID, std::nullopt);
    EXPECT_EQ(fresh.sessionGeneration, 0);

    auto receiver = h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    h.startMonitoring();
    h.runUntil([&h] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    const auto adopted = graphOf();
    ASSERT_TRUE(adopted.activeTargetID);
    EXPECT_EQ(adopted.activeTargetID, h.rt().activeGraphTargetID());
    // Adoption moves the session counter from 0 to 1, and the disconnect below moves it to 2. A
    // changed counter is how a stale session is recognised.
    EXPECT_EQ(adopted.sessionGeneration, 1);
    EXPECT_TRUE(std::any_of(adopted.nodes.begin(), adopted.nodes.end(),
                            [&adopted](const DeviceGraphNode& node) { return node.id == *adopted.activeTargetID; }));

    // runUntil waits for the target to show as disconnected, and settle lets the remaining work
    // finish before the graph is read.
    h.platform.bus.unplug(receiver);
    h.runUntil([&h] { return !Peer::target(h.rt()).isConnected; });
    h.settle();
    const auto gone = graphOf();
    EXPECT_EQ(gone.activeTargetID, std::nullopt);
    EXPECT_EQ(gone.sessionGeneration, 2) << "the disconnect ended the session";
}

} // namespace
} // namespace korvel::device_runtime_inventory_test

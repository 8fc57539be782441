/*
 * Tests how DeviceRuntime handles a receiver's six slots: probing them into per-slot snapshots,
 * choosing candidate slots, recording the device graph, confirming a slot before a commit, and
 * adopting an idle receiver. Most tests build a RuntimeHarness with a simulated receiver and two
 * simulated mice, then run the runtime's coroutines to completion on the platform loop.
 * InterceptingHandle wraps the platform handle so a test can count exchanges or fail chosen ones
 * before they reach the receiver. The static helpers are also checked directly against hand-built
 * pairing records and snapshots.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "hid/HIDError.h"
#include "hidpp/HIDPP10Register.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel::device_runtime_receiver_slots_test {
namespace {

using testing::RuntimeHarness;
using Kind = ReceiverSlotState::Kind;

// Transport product IDs given to the fixture's device match and to each probe; the log check in
// the second test expects the first printed as 0xC52B.
constexpr uint16_t unifyingPID = 0xC52B;
constexpr uint16_t boltPID = 0xC548;

// Passes every exchange to the receiver, except that `intercept` may answer (or fail) one first.
class InterceptingHandle final : public HIDDeviceHandle {
public:
    using Intercept = std::function<void(const HIDReport&)>; // throws to fail the exchange
    InterceptingHandle(std::shared_ptr<HIDDeviceHandle> base, Intercept intercept)
        : base_(std::move(base)),
          intercept_(std::move(intercept)) {}

    using HIDDeviceHandle::sendReport;
    // The intercept runs before the exchange is forwarded, so a throw from it means the receiver
    // never sees the report and the awaiting caller gets that error instead; otherwise the base
    // reply is returned unchanged.
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        intercept_(report);
        auto reply = co_await base_->sendReport(std::move(report), timeout);
        co_return reply;
    }
    // Input reports and close go straight to the base handle, so the receiver's notifications
    // still arrive.
    HIDInputReportStream inputReports() override { return base_->inputReports(); }
    void close() override { base_->close(); }

private:
    std::shared_ptr<HIDDeviceHandle> base_;
    Intercept intercept_;
};

// Takes any report whose second byte is 0xFF as addressed to the receiver itself; the size check
// keeps a one-byte report from being read past its end.
bool isReceiverRegisterRequest(const HIDReport& report) { return report.size() > 1 && report[1] == 0xFF; }

// Gathers the slot kinds in snapshot order, which is slot order (snapshot i is slot i+1), so a
// case can compare all six at once.
std::vector<Kind> kindsOf(const TargetProbeResult& result) {
    std::vector<Kind> kinds;
    for (const auto& snapshot : result.snapshots) kinds.push_back(snapshot.state.kind);
    return kinds;
}

// A receiver with a mouse awake in slot 2 and one asleep in slot 4; the other slots are empty and
// answer a HID++ 2.0 request with `emptySlotCode`.
struct ReceiverFixture {
    RuntimeHarness h;
    // Members initialise in declaration order, so `h` must stay above `runtime`, which it creates.
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedReceiver> receiver;
    std::shared_ptr<sim::SimulatedMouse> awake;
    std::shared_ptr<sim::SimulatedMouse> asleep;
    std::optional<HIDDeviceRef> device;

    // The two mice get different wireless product IDs and serials so their records can be told
    // apart; the slot 4 mouse is taken offline after pairing, so it keeps its record but stops
    // answering.
    ReceiverFixture(sim::SimulatedReceiver::Family family, uint16_t productID, uint8_t emptySlotCode) {
        receiver = sim::SimulatedReceiver::make(h.platform.clock, family);
        receiver->setEmptySlotErrorCode(emptySlotCode);
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        profile.wirelessProductID = 0x4082;
        profile.serial = {0x1A, 0x2B, 0x3C, 0x4D};
        awake = std::make_shared<sim::SimulatedMouse>(profile);
        receiver->pair(2, awake);
        profile.wirelessProductID = 0x405E;
        profile.serial = {0x0A, 0x0B, 0x0C, 0x0D};
        asleep = std::make_shared<sim::SimulatedMouse>(profile);
        receiver->pair(4, asleep);
        asleep->setOnline(false);
        h.platform.open(receiver, HIDManager::DeviceMatch{0x046D, productID, 0xFF00, 1, std::nullopt, std::nullopt});
        // Takes the first current device, which is the receiver just opened.
        device = h.platform.manager->currentDevices().at(0).device;
    }
    std::string identity() const { return device->identity(); }

    // Runs probeReceiverSlots to completion on the platform loop; the default generation 7 is what
    // the first test expects on every snapshot.
    TargetProbeResult probe(std::shared_ptr<HIDDeviceHandle> handle, uint16_t productID, int64_t generation = 7) {
        return h.platform.run(runtime.probeReceiverSlots(std::move(handle), productID, true, *device, generation),
                              [] { return true; });
    }
};

// A Unifying receiver answers a request to an empty slot with 0x09, the code the design reads as
// "paired but unreachable"; with either code an empty slot is never a candidate nor an asleep mouse.
TEST(DeviceRuntimeReceiverSlots, EmptySlotsAreNeverCandidatesWithEitherErrorCode) {
    struct Case {
        uint8_t emptySlotCode;
        bool inventoryAnswers;
        std::vector<Kind> kinds;
    };
    // Without an inventory, code 0x08 still marks the empty slots disconnected while the silent
    // slot 4 stays unknown; with 0x09 every silent slot is unknown, since nothing separates it
    // from the asleep mouse.
    const std::vector<Case> cases = {
        // The inventory names slots 2 and 4: only those are probed.
        {0x08,
         true,
         {Kind::disconnected, Kind::live, Kind::disconnected, Kind::paired, Kind::disconnected, Kind::disconnected}},
        {0x09,
         true,
         {Kind::disconnected, Kind::live, Kind::disconnected, Kind::paired, Kind::disconnected, Kind::disconnected}},
        // No inventory: all six are probed and only the root probe tells.
        {0x08,
         false,
         {Kind::disconnected, Kind::live, Kind::disconnected, Kind::unknown, Kind::disconnected, Kind::disconnected}},
        {0x09, false, {Kind::unknown, Kind::live, Kind::unknown, Kind::unknown, Kind::unknown, Kind::unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << int(c.emptySlotCode) << " inventory " << c.inventoryAnswers);
        ReceiverFixture f(sim::SimulatedReceiver::Family::unifying, unifyingPID, c.emptySlotCode);
        // When the inventory must not answer, every receiver-addressed request times out, so no
        // pairing record can be read; requests to the slots pass through.
        auto handle = std::make_shared<InterceptingHandle>(f.h.platform.handle, [&](const HIDReport& report) {
            if (!c.inventoryAnswers && isReceiverRegisterRequest(report)) throw HIDError::timeout();
        });
        const auto result = f.probe(handle, unifyingPID);

        ASSERT_EQ(result.kind, TargetProbeResult::Kind::receiver);
        EXPECT_EQ(kindsOf(result), c.kinds);
        // In every case only the awake mouse in slot 2 is preferred.
        EXPECT_EQ(DeviceRuntime::preferredSlotSnapshots(result), std::vector<uint8_t>{2});
        for (const auto& snapshot : result.snapshots) {
            EXPECT_EQ(snapshot.generation, 7);
            EXPECT_EQ(snapshot.transportRuntimeID, f.identity());
            EXPECT_EQ(snapshot.transportProductID, unifyingPID);
        }
        EXPECT_TRUE(DeviceRuntime::slotSnapshotsAreCurrent(result, 7, f.identity(), unifyingPID));
        const auto records = DeviceRuntime::pairings(result);
        ASSERT_TRUE(records);
        std::vector<uint8_t> recordSlots;
        for (const auto& record : *records) recordSlots.push_back(record.deviceIndex);
        // Records come only from the inventory, so with it failing the list is empty.
        EXPECT_EQ(recordSlots, c.inventoryAnswers ? std::vector<uint8_t>({2, 4}) : std::vector<uint8_t>{});

        // The device graph shows the mouse asleep in slot 4 only when its record is known, and no empty slot.
        f.runtime.recordReceiverInventory(f.identity(), "transport:receiver", result.snapshots, true, f.device);
        // After recording, the graph keeps one node per shown slot; only slot 2 is connected, and
        // slot 4 appears only when its record was read.
        const auto& nodes = DeviceRuntimeTestPeer::receiverInventory(f.runtime).targetsByTransportID();
        ASSERT_TRUE(nodes.contains(f.identity()));
        std::vector<uint8_t> shownSlots;
        for (const auto& [slot, node] : nodes.at(f.identity())) {
            shownSlots.push_back(slot);
            EXPECT_EQ(node.isConnected, slot == 2);
        }
        EXPECT_EQ(shownSlots, c.inventoryAnswers ? std::vector<uint8_t>({2, 4}) : std::vector<uint8_t>{2});
    }
}

// With both mice offline no slot is live, so the slots the inventory lists as paired become the
// candidates, and the runtime logs which ones it will verify.
TEST(DeviceRuntimeReceiverSlots, PairedSlotsAreCandidatesOnlyWhenNoSlotIsLiveAndAreLogged) {
    ReceiverFixture f(sim::SimulatedReceiver::Family::unifying, unifyingPID, 0x09);
    f.awake->setOnline(false);
    // The sink is created before the probe so it captures that probe's log lines.
    CapturingLogSink log;
    const auto result = f.probe(f.h.platform.handle, unifyingPID);
    EXPECT_EQ(DeviceRuntime::preferredSlotSnapshots(result), (std::vector<uint8_t>{2, 4}));
    EXPECT_TRUE(log.contains(LogLevel::info, "DeviceRuntime.TargetSelection",
                             "Receiver HID++ root probes found no target; verifying paired slots 2,4"));

    // A receiver with nothing paired and nothing answering.
    f.receiver->unpair(2);
    // With both slots unpaired nothing is live or paired, so there are no candidates and the log
    // names the receiver's PID.
    f.receiver->unpair(4);
    log.clear();
    const auto empty = f.probe(f.h.platform.handle, unifyingPID);
    EXPECT_TRUE(DeviceRuntime::preferredSlotSnapshots(empty).empty());
    EXPECT_TRUE(log.contains(LogLevel::info, "DeviceRuntime.TargetSelection",
                             "Receiver has no live or paired target candidate (PID=0xC52B)"));
}

TEST(DeviceRuntimeReceiverSlots, ProbeListAndUnavailableSlots) {
    const ReceiverPairingInfo slot1{1, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    const ReceiverPairingInfo slot9{9, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    // A record naming slot 1 leaves out slot 3 from the second list: 1,2,4,5,6.
    EXPECT_EQ(DeviceRuntime::pairedSlotNumbers({slot1}, {3}), (std::vector<uint8_t>{1, 2, 4, 5, 6}));
    // A record outside 1...6 names no slot: the disconnected ones are probed too.
    EXPECT_EQ(DeviceRuntime::pairedSlotNumbers({slot9}, {3}), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    // With no records at all, every slot 1 to 6 is probed.
    EXPECT_EQ(DeviceRuntime::pairedSlotNumbers({}, {}), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    using R = ReceiverSlotProbeResult;
    // Slots answering empty or giving no answer count as unavailable, slot 6 included though it is
    // not in the first list; the unreachable slot 3 and the live slot 1 do not.
    EXPECT_EQ(DeviceRuntime::unavailableSlots(
                  {3, 4, 5}, {{3, R::unreachable}, {4, R::empty}, {5, R::noAnswer}, {6, R::empty}, {1, R::live}}),
              (std::set<uint8_t>{4, 5, 6}));
}

TEST(DeviceRuntimeReceiverSlots, SnapshotsFromLiveSlotsRecordsAndUnavailableSlots) {
    const ReceiverPairingInfo first{3, 0x4082, std::nullopt, std::nullopt, "00000001", std::nullopt};
    const ReceiverPairingInfo later{3, 0x405E, std::nullopt, std::nullopt, "00000002", std::nullopt};
    const ReceiverPairingInfo slot5{5, 0x4082, std::nullopt, std::nullopt, "00000005", std::nullopt};
    const ReceiverPairingInfo slot0{0, 0x4082, std::nullopt, std::nullopt, "00000000", std::nullopt};
    // Generation 4, live slots {1,5,9} and unavailable slots {2,3}; slot 9 and the slot 0 record
    // fall outside 1 to 6 and are dropped, and of the two slot 3 records the later one is kept.
    const auto snapshots =
        DeviceRuntime::buildReceiverSlotSnapshots(4, "hid:1", boltPID, {1, 5, 9}, {first, later, slot5, slot0}, {2, 3});
    ASSERT_EQ(snapshots.size(), 6u);
    EXPECT_EQ(snapshots[0].state, ReceiverSlotState::live(std::nullopt));
    EXPECT_EQ(snapshots[1].state, ReceiverSlotState::disconnected());
    EXPECT_EQ(snapshots[2].state, ReceiverSlotState::paired(later)); // a record beats an unavailable mark
    // Slots 4 and 6 have no live mark, record or unavailable mark, so they are unknown.
    EXPECT_EQ(snapshots[3].state, ReceiverSlotState::unknown());
    EXPECT_EQ(snapshots[4].state, ReceiverSlotState::live(slot5));
    EXPECT_EQ(snapshots[5].state, ReceiverSlotState::unknown());
    for (uint8_t slot = 1; slot <= 6; ++slot) EXPECT_EQ(snapshots[slot - 1].deviceIndex, slot);

    const auto result = TargetProbeResult::receiver(snapshots);
    // Only the live slots are preferred, with or without a record.
    EXPECT_EQ(DeviceRuntime::preferredSlotSnapshots(result), (std::vector<uint8_t>{1, 5}));
    // Pairings come from the records kept in the snapshots, in slot order: the later slot 3 record
    // and slot 5's.
    EXPECT_EQ(DeviceRuntime::pairings(result), (std::vector<ReceiverPairingInfo>{later, slot5}));
    // A Bluetooth result carries no pairings at all, not an empty list.
    EXPECT_FALSE(DeviceRuntime::pairings(TargetProbeResult::bluetooth({0xFF})));

    // Current only when every snapshot is of this probe.
    EXPECT_TRUE(DeviceRuntime::slotSnapshotsAreCurrent(result, 4, "hid:1", boltPID));
    EXPECT_FALSE(DeviceRuntime::slotSnapshotsAreCurrent(result, 4, "hid:2", boltPID));
    EXPECT_FALSE(DeviceRuntime::slotSnapshotsAreCurrent(result, 4, "hid:1", unifyingPID));
    auto mixed = snapshots;
    // One snapshot from an older generation makes the whole set stale.
    mixed[5].generation = 5;
    EXPECT_FALSE(DeviceRuntime::slotSnapshotsAreCurrent(TargetProbeResult::receiver(mixed), 4, "hid:1", boltPID));
    // An empty snapshot list is never current.
    EXPECT_FALSE(DeviceRuntime::slotSnapshotsAreCurrent(TargetProbeResult::receiver({}), 4, "hid:1", boltPID));
    EXPECT_FALSE(DeviceRuntime::slotSnapshotsAreCurrent(TargetProbeResult::bluetooth({0xFF}), 4, "hid:1", boltPID));
}

TEST(DeviceRuntimeReceiverSlots, SamePairedDeviceNeedsEqualSerialsExactly) {
    const ReceiverPairingInfo base{2, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    auto named = base;
    named.name = "M720";
    auto lower = base;
    lower.serial = "1a2b3c4d";
    auto otherSlot = base;
    otherSlot.deviceIndex = 3;
    auto otherPID = base;
    otherPID.wirelessPID = 0x405E;
    auto noSerial = base;
    noSerial.serial.reset();
    auto emptySerial = base;
    emptySerial.serial = "";
    // The name is not compared, so a named copy still matches.
    EXPECT_TRUE(DeviceRuntime::isSamePairedDevice(base, named));
    // Serials are compared case-sensitively, and slot and wireless PID must match too; a missing
    // or empty serial never matches.
    for (const auto& other : {lower, otherSlot, otherPID, noSerial, emptySerial}) {
        EXPECT_FALSE(DeviceRuntime::isSamePairedDevice(base, other));
    }
    // Even two empty serials do not match each other.
    EXPECT_FALSE(DeviceRuntime::isSamePairedDevice(emptySerial, emptySerial));
}

// The slot confirmation before a commit, over a Bolt receiver whose every inventory read is one
// pairing request: each read is answered as the case's next step says.
TEST(DeviceRuntimeReceiverSlots, SlotConfirmationWantsTwoMatchesInARow) {
    enum class Read { same, unknown, otherSerial, disconnected };
    struct Case {
        std::string name;
        std::vector<Read> reads;
        bool confirmed;
        int readsMade;
    };
    // A match needs two agreeing reads in a row within at most three reads: an unknown read breaks
    // the run, and another serial or an unpaired slot ends the check at once.
    const std::vector<Case> cases = {
        {"same twice", {Read::same, Read::same}, true, 2},
        {"unknown, same, same", {Read::unknown, Read::same, Read::same}, true, 3},
        {"same, unknown, same", {Read::same, Read::unknown, Read::same}, false, 3},
        {"three unknown", {Read::unknown, Read::unknown, Read::unknown}, false, 3},
        {"another mouse", {Read::same, Read::otherSerial}, false, 2},
        {"unpaired", {Read::disconnected}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverFixture f(sim::SimulatedReceiver::Family::bolt, boltPID, 0x08);
        // The slot 2 record as paired, kept to rebuild each answer from.
        const auto original = *f.receiver->pairingRecord(2);
        std::size_t step = 0;
        bool failing = false;
        int readsMade = 0;
        // The sub-register byte of a pairing read is the base value plus the slot, so only reads
        // of slot 2 are counted and steered.
        const uint8_t pairingParam = HIDPP10Register::ReceiverInfoSubRegister::boltPairingInfo + 2;
        auto handle = std::make_shared<InterceptingHandle>(f.h.platform.handle, [&](const HIDReport& report) {
            if (isReceiverRegisterRequest(report) && report.size() > 4 && report[4] == pairingParam) {
                ++readsMade;
                // A fatal assertion here only returns from the lambda, so the extra read still
                // goes through.
                ASSERT_LT(step, c.reads.size()) << "a read too many";
                const auto read = c.reads[step++];
                // An unknown step leaves `failing` set, so every later receiver request times out
                // until the next pairing read clears it.
                failing = read == Read::unknown;
                auto record = original;
                if (read == Read::otherSerial) record.serial = {9, 9, 9, 9};
                if (read == Read::disconnected) {
                    // Unpairing makes the read answer as an empty slot rather than with a changed
                    // record.
                    f.receiver->unpair(2);
                } else {
                    f.receiver->setPairingRecord(2, record);
                }
            }
            if (failing && isReceiverRegisterRequest(report)) throw HIDError::timeout();
        });

        AdoptionCandidate candidate;
        candidate.deviceIndex = 2;
        candidate.identity.isReceiverBackedTarget = true;
        candidate.identity.receiverPairingInfo =
            ReceiverPairingInfo{2, original.wirelessProductID, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
        // A live snapshot without a record, from generation 0, the same generation given to the
        // confirmation.
        const ReceiverSlotSnapshot snapshot{0, f.identity(), boltPID, 2, ReceiverSlotState::live(std::nullopt)};
        const bool confirmed =
            f.h.platform.run(f.runtime.readReceiverSlotState(candidate, snapshot, handle, 0), [] { return true; });
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(readsMade, c.readsMade);
    }
}

TEST(DeviceRuntimeReceiverSlots, SlotConfirmationWithoutRecordProbesTwiceAndChecksTheRun) {
    ReceiverFixture f(sim::SimulatedReceiver::Family::unifying, unifyingPID, 0x09);
    AdoptionCandidate candidate;
    candidate.identity.isReceiverBackedTarget = true;
    const auto snapshotOf = [&](uint8_t slot, ReceiverSlotState state) {
        return ReceiverSlotSnapshot{0, f.identity(), unifyingPID, slot, std::move(state)};
    };
    const auto confirm = [&](const ReceiverSlotSnapshot& snapshot, int64_t generation) {
        return f.h.platform.run(f.runtime.readReceiverSlotState(candidate, snapshot, f.h.platform.handle, generation),
                                [] { return true; });
    };
    int rootProbes = 0;
    auto counting = std::make_shared<InterceptingHandle>(f.h.platform.handle, [&](const HIDReport& report) {
        // Counts every exchange addressed to device index 2; confirming a live slot without a
        // record sends two.
        if (report.size() > 1 && report[1] == 2) ++rootProbes;
    });
    EXPECT_TRUE(f.h.platform.run(
        f.runtime.readReceiverSlotState(candidate, snapshotOf(2, ReceiverSlotState::live(std::nullopt)), counting, 0),
        [] { return true; }));
    EXPECT_EQ(rootProbes, 2);
    // The asleep mouse in slot 4 gives no answer, so it is not confirmed.
    EXPECT_FALSE(confirm(snapshotOf(4, ReceiverSlotState::live(std::nullopt)), 0)); // asleep
    // Empty slot 1 answers 0x09 and is not confirmed either.
    EXPECT_FALSE(confirm(snapshotOf(1, ReceiverSlotState::live(std::nullopt)), 0)); // empty, 0x09
    // Only a live snapshot without a record is confirmed here.
    EXPECT_FALSE(confirm(snapshotOf(2, ReceiverSlotState::unknown()), 0));
    // A newer discovery run makes the answers worthless.
    f.runtime.advanceDiscoveryGeneration();
    // After the generation advances, a snapshot from generation 0 is refused even for the awake
    // mouse.
    EXPECT_FALSE(confirm(snapshotOf(2, ReceiverSlotState::live(std::nullopt)), 0));
}

TEST(DeviceRuntimeReceiverSlots, IdleReceiverIsInstalledWhateverItHoldsUnlessATargetIsConnected) {
    RuntimeHarness h;
    auto& runtime = h.make();
    auto& target = DeviceRuntimeTestPeer::target(runtime);
    const auto device = testing::makeDeviceRef();
    const ReceiverPairingInfo receiverItself{1, unifyingPID, std::nullopt, std::nullopt, "00000001", std::nullopt};
    const ReceiverPairingInfo mouse{3, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    // Builds snapshots holding only `pairing`, which makes its slot paired; asking for unknown
    // overwrites that slot's state.
    const auto snapshots = [&](const ReceiverPairingInfo& pairing, ReceiverSlotState::Kind kind) {
        auto built = DeviceRuntime::buildReceiverSlotSnapshots(0, device.identity(), unifyingPID, {}, {pairing}, {});
        if (kind == Kind::unknown) built[pairing.deviceIndex - 1].state = ReceiverSlotState::unknown();
        return TargetProbeResult::receiver(built);
    };
    auto old = std::make_shared<testing::InertHIDDeviceHandle>();
    // Installed, its connection notifications are listened to.
    auto handle = std::make_shared<testing::QuietHIDDeviceHandle>();
    // An old handle is installed first so a replacement by adoption can be seen.
    DeviceRuntimeTestPeer::deviceHandle(runtime) = old;

    // Nothing paired: kept all the same, as the place a mouse is paired, and no fault is reported.
    const auto nothingPaired = TargetProbeResult::receiver(
        DeviceRuntime::buildReceiverSlotSnapshots(0, device.identity(), unifyingPID, {}, {}, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(runtime.adoptIdleReceiver(unifyingPID, "Receiver", nothingPaired, handle, device));
    EXPECT_EQ(DeviceRuntimeTestPeer::deviceHandle(runtime), handle);
    EXPECT_EQ(target.activeDeviceRef, device);
    EXPECT_EQ(h.platform.run(runtime.telemetrySnapshot()).runtimeError, std::nullopt);
    // Only another receiver listed, nothing that answers: kept, with the receiver's fault.
    ASSERT_TRUE(
        runtime.adoptIdleReceiver(unifyingPID, "Receiver", snapshots(receiverItself, Kind::unknown), handle, device));
    EXPECT_EQ(h.platform.run(runtime.telemetrySnapshot()).runtimeError, runtime.receiverNoFeaturesMessage(unifyingPID));
    // Reinstalls the old handle and clears the target so the later adoptions start fresh.
    DeviceRuntimeTestPeer::deviceHandle(runtime) = old;
    target.activeDeviceRef.reset();
    // Not a receiver.
    EXPECT_FALSE(runtime.adoptIdleReceiver(0xB034, "Mouse", snapshots(mouse, Kind::paired), handle, device));

    target.isConnected = true;
    // A connected target blocks adoption.
    EXPECT_FALSE(runtime.adoptIdleReceiver(unifyingPID, "Receiver", snapshots(mouse, Kind::paired), handle, device));
    target.isConnected = false;
    // A stale device index and feature cache are seeded so their reset can be seen.
    target.deviceIndex = 2;
    target.featureIndexCache = {{0x0005, 3}};
    const auto featureGeneration = DeviceRuntimeTestPeer::featureGeneration(runtime);

    ASSERT_TRUE(runtime.adoptIdleReceiver(unifyingPID, "Receiver", snapshots(mouse, Kind::paired), handle, device));
    EXPECT_EQ(DeviceRuntimeTestPeer::deviceHandle(runtime), handle);
    EXPECT_EQ(target.activeDeviceRef, device);
    EXPECT_EQ(target.activeTransportProductID, unifyingPID);
    EXPECT_EQ(target.activeTransportName, "Receiver");
    EXPECT_EQ(target.activeReceiverPairings, std::vector<ReceiverPairingInfo>{mouse});
    // Adoption points the target at the receiver itself (index 0xFF) and leaves it disconnected.
    EXPECT_EQ(target.deviceIndex, 0xFF);
    EXPECT_FALSE(target.isConnected);
    EXPECT_TRUE(target.featureIndexCache.empty());
    // The feature generation moves forward and the mutation epoch is set equal to it, which makes
    // results from before adoption stale.
    EXPECT_GT(DeviceRuntimeTestPeer::featureGeneration(runtime), featureGeneration);
    EXPECT_EQ(DeviceRuntimeTestPeer::featureMutationEpoch(runtime), DeviceRuntimeTestPeer::featureGeneration(runtime));
    EXPECT_EQ(h.platform.run(runtime.telemetrySnapshot()).runtimeError, runtime.receiverNoFeaturesMessage(unifyingPID));
}

} // namespace
} // namespace korvel::device_runtime_receiver_slots_test

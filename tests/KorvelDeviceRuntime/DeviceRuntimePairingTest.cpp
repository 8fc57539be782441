// Receiver pairing: opening and closing the pairing lock and unpairing a slot, with the records and
// the active target they change, over a scripted receiver and over simulated Unifying and Bolt ones.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "KorvelServices/DeviceListResult.h"
#include "concurrency/CheckedContinuation.h"
#include "hid/HIDError.h"
#include "sim/InterposedHIDEndpoint.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <utility>

namespace korvel::device_runtime_pairing_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Kind = DeviceError::Kind;
using testing::Outcome;
using testing::outcomeOf;
using testing::ScriptedHIDDeviceHandle;
using testing::sentSince;
using testing::text;
using testing::timeoutText;
using Step = testing::ScriptedRuntimeTest::Step;

// Receiver register exchanges (HID++ 1.0 short reports at the receiver, index 0xFF).
const HIDReport arrival = {0x10, 0xFF, 0x80, 0x02, 0x02, 0x00, 0x00};
const HIDReport arrivalAck = {0x10, 0xFF, 0x80, 0x02, 0x00, 0x00, 0x00};
// The seconds value goes into the last byte unchanged, so 0 and 255 are sent exactly as given; the
// first test checks this case by case.
HIDReport openLock(uint8_t seconds) { return {0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, seconds}; }
const HIDReport closeLock = {0x10, 0xFF, 0x80, 0xB2, 0x02, 0x00, 0x00};
// The slot number goes into the sixth byte; unpair(3) is expected to send unpairSlot(3) and
// nothing else when the receiver acknowledges it.
HIDReport unpairSlot(uint8_t slot) { return {0x10, 0xFF, 0x80, 0xB2, 0x03, slot, 0x00}; }
// One acknowledgement serves the open, the close and the unpair requests, so a step list can
// answer any of them with it.
const HIDReport pairingAck = {0x10, 0xFF, 0x80, 0xB2, 0x00, 0x00, 0x00};
// An error answer to a pairing request. The tests use codes 0x02, 0x03 and 0x08 and rely on each
// only as a refusal, never on which code it is.
HIDReport pairingRefused(uint8_t code) { return {0x10, 0xFF, 0x8F, 0x80, 0xB2, code, 0x00}; }
// A slot's record in the Unifying layout (sub-register 0x20 + slot - 1); an invalid-address error
// is how a receiver reports an empty slot.
HIDReport readUnifyingRecord(uint8_t slot) {
    // Worked example: slot 3 gives 0x1F + 3 = 0x22, which is 0x20 + 3 - 1, the sub-register the
    // layout assigns to that slot.
    return {0x10, 0xFF, 0x83, 0xB5, static_cast<uint8_t>(0x1F + slot), 0x00, 0x00};
}
// When the runtime reads the slot back after a refused or timed-out unpair and gets this answer,
// the unpair counts as done.
const HIDReport noRecord = {0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02, 0x00};
// Given as the answer to openLock, it acknowledges a register other than the one asked for, so the
// runtime treats the open as failed and rolls it back.
const HIDReport otherRegisterAck = {0x10, 0xFF, 0x80, 0x02, 0x00, 0x00, 0x00};
// The runtime never sends this report. The test sends it itself through the runtime's gated
// handle, to hold the report gate while the target switches.
const HIDReport probe = {0x10, 0xFF, 0x81, 0x02, 0x00, 0x00, 0x00};

// The first field is the slot, which pairedSlots reads back as deviceIndex. The fixture puts this
// record in slot 2 and uses its serial, in lower case, in the committed route.
const ReceiverPairingInfo m720{2, 0x4082, "M720", 2, "1A2B3C4D", 8};
// Paired in slot 3. The fixture lists it twice, so an unpair must drop every entry for a slot, not
// just the first.
const ReceiverPairingInfo mxAnywhere{3, 0x405E, "MX Anywhere", 2, "0A0B0C0D", 8};

// The scripted device, with a switch that holds the next request until the test lets it go: the
// request then keeps the transport's report gate, so other requests queue behind it.
class HoldingHIDDeviceHandle final : public HIDDeviceHandle {
public:
    // Every report is still forwarded to the scripted device, so its request log and step list
    // work as they do without the wrapper.
    explicit HoldingHIDDeviceHandle(std::shared_ptr<ScriptedHIDDeviceHandle> device) : device_(std::move(device)) {}

    // This is a one-shot switch: only the next sendReport parks, and every later request goes
    // straight through.
    void holdNextRequest() { holdNext_ = true; }
    // Call this only after a request has parked. It resumes that request, which then goes on to
    // the scripted device and gets its scripted answer.
    void letGo() {
        // held_ is cleared before the resume, so the resumed request finds the wrapper reset and a
        // later holdNextRequest can park another one.
        auto held = std::exchange(held_, std::nullopt);
        held->resume();
    }

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        // std::exchange reads the flag and clears it in one step, so two requests arriving in turn
        // cannot both park.
        if (std::exchange(holdNext_, false)) {
            // The continuation is only stored here. The request stays suspended, still inside the
            // report gate the runtime took for it, until letGo resumes it.
            auto park = [this](CheckedContinuation<void> continuation) { held_ = continuation; };
            co_await withCheckedContinuation<void>(park);
        }
        // The held request reaches the scripted device only after it is let go. Until then it is
        // not in device->requests(), and its step has not run.
        auto reply = co_await device_->sendReport(std::move(report), timeout);
        co_return reply;
    }
    // Input reports and close pass straight through, so only request timing differs from the bare
    // scripted device.
    HIDInputReportStream inputReports() override { return device_->inputReports(); }
    void close() override { device_->close(); }

private:
    std::shared_ptr<ScriptedHIDDeviceHandle> device_;
    bool holdNext_ = false;
    std::optional<CheckedContinuation<void>> held_;
};

// The M720 in slot 2 of a Unifying receiver is the adopted target; an MX Anywhere is paired in slot
// 3 (listed twice). The receiver answers from a list of steps.
class PairingScriptedTest : public testing::ScriptedRuntimeTest {
public: // the case tables arrange through it
    // The runtime's handle is built over this wrapper, so each request the runtime sends passes
    // the gate first, then the hold switch, then the scripted device.
    std::shared_ptr<HoldingHIDDeviceHandle> holding;
    // This is a copy of the adopted target's transport identity. SetUp uses it to key the receiver
    // slot snapshots, and inventorySlots uses it to look the inventory up.
    std::string transport;

    // Table-driven tests call this again at the start of each case, so every case starts from the
    // same adopted M720, records and inventory.
    void SetUp() override {
        adoptScriptedMouse({{0x1B04, 9}, {0x2201, 3}});
        holding = std::make_shared<HoldingHIDDeviceHandle>(device);
        // This replaces the handle adoptScriptedMouse installed, so that from here on every
        // request goes through the holding wrapper.
        Peer::deviceHandle(runtime) = runtime.makeGatedHandle(holding, "hid:00000000000000B2");
        auto& target = Peer::target(runtime);
        // This dereference assumes adoptScriptedMouse has already given the target a transport
        // identity.
        transport = *target.activeTransportIdentity;
        target.isConnected = true;
        target.deviceName = "M720";
        target.connectionType = "unifyingReceiver";
        target.productID = 0x4082;
        // The Unifying receiver case. Tests set 0xB034 (their Bluetooth case) or reset this to
        // take the receiver away, and set 0xC548 to take the Bolt path.
        target.activeTransportProductID = 0xC52B;
        target.activeTargetIsReceiverBacked = true;
        target.deviceIndex = 2;
        target.featureIndexCacheIsAuthoritative = true;
        target.activePairingInfo = m720;
        // Slot 3 appears twice on purpose; pairedSlots folds the two entries into one set element.
        target.activeReceiverPairings = {m720, mxAnywhere, mxAnywhere};
        // The committed identity routes to slot 2 with the serial in lower case. An unpair of the
        // active slot is expected to clear it.
        Peer::lastCommittedTargetIdentity(runtime) =
            TargetSessionIdentity{transport, TargetSessionIdentity::Route::receiver(2, 0x4082, "1a2b3c4d")};
        // This starts at 4 so the tests can tell apart keeping it (an unpair of another slot) from
        // a rise to 5 (an unpair of the active slot).
        Peer::targetSessionGeneration(runtime) = 4;
        // Readings are seeded so the tests can check they survive an unpair of another slot and
        // are cleared when the active slot goes.
        Peer::setReadings(runtime,
                          {.batteryPercent = 80, .currentDPI = 1600, .dpiList = std::vector<int64_t>{400, 1600}});
        const auto slot = [this](uint8_t index, const ReceiverPairingInfo& pairing) {
            return ReceiverSlotSnapshot{0, transport, 0xC52B, index, ReceiverSlotState::live(pairing)};
        };
        // The inventory is seeded with live slots 2 and 3 under this receiver's node;
        // inventorySlots reads them back to show which ones an unpair removed.
        runtime.recordReceiverInventory(transport, DeviceGraphNodeID::receiverNodeID(0xC52B, transport),
                                        {slot(2, m720), slot(3, mxAnywhere)}, true, *target.activeDeviceRef);
    }

    // The default of 30 matches the openLock(30) that the rollback and last-moment tests expect.
    Outcome open(uint8_t seconds = 30) {
        // outcomeOf turns a thrown DeviceError or transport error into the outcome's passed, kind
        // and text fields, so table rows can compare all three.
        return outcomeOf([&] { h.run(runtime.openReceiverPairing(seconds)); });
    }
    Outcome close() {
        return outcomeOf([&] { h.run(runtime.closeReceiverPairing()); });
    }
    Outcome unpair(uint8_t slot) {
        return outcomeOf([&] { h.run(runtime.unpairReceiverDevice(slot)); });
    }

    // A set merges duplicates, so after unpair(3) it shows {2} only when both slot-3 entries are
    // gone.
    std::set<uint8_t> pairedSlots() {
        std::set<uint8_t> slots;
        for (const auto& pairing : Peer::target(runtime).activeReceiverPairings) slots.insert(pairing.deviceIndex);
        return slots;
    }
    std::set<uint8_t> inventorySlots() {
        std::set<uint8_t> slots;
        // at() throws if the inventory has no entry for this transport at all, which would fail
        // the test rather than return an empty set.
        for (const auto& [slot, node] : Peer::receiverInventory(runtime).targetsByTransportID().at(transport))
            slots.insert(slot);
        return slots;
    }
    // A step that changes the runtime while the request is out, then answers.
    Step changing(std::function<void(DeviceRuntime&)> change, HIDReport reply) {
        // The change runs when the request reaches the device, after it has left but before its
        // reply comes back. This tests the runtime's checks that run after a request has been
        // sent.
        return [this, change, reply] {
            change(runtime);
            return reply;
        };
    }
};

// Moving the discovery generation is how the tests switch the target under an operation in flight;
// the tests expect operationSuperseded from it.
const auto moveTarget = [](DeviceRuntime& r) { r.advanceDiscoveryGeneration(); };
// Moving the feature generation supersedes an operation in flight in the same way, without a
// target switch.
const auto moveFeatures = [](DeviceRuntime& r) { r.advanceFeatureGeneration(); };

TEST_F(PairingScriptedTest, OpeningAnnouncesDevicesThenOpensForTheGivenSeconds) {
    const struct {
        const char* name;
        uint8_t seconds;
        Step arrivalAnswer;
    } cases[] = {
        {"30 s", 30, answer(arrivalAck)},
        {"0: the receiver's default, written as it is", 0, answer(arrivalAck)},
        {"255 s", 255, answer(arrivalAck)},
        {"the announcement refused: its answer does not matter", 30, answer(pairingRefused(0x02))},
    };
    // Each case re-runs SetUp, so a case that leaves the lock open or the steps half used does not
    // leak into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Requests are counted first so sentSince returns only what this case sent.
        const auto before = device->requests().size();
        // Steps are used one per request, in order: the first answers the arrival, the second
        // answers openLock.
        steps = {c.arrivalAnswer, answer(pairingAck)};

        EXPECT_TRUE(open(c.seconds).passed);

        // The last case proves the open goes ahead even when the arrival announcement is refused.
        EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{arrival, openLock(c.seconds)}));
        // Only the timeout of the last request, openLock, is checked here: it must be 1200 ms.
        EXPECT_EQ(device->requests().back().timeout, std::chrono::milliseconds(1200));
    }
    // The last session ends, its deadline with it.
    steps = {answer(pairingAck)};
    // The close uses the single pairingAck left in the steps.
    EXPECT_TRUE(close().passed);
}

// The table crosses five open failures with three close outcomes, giving fifteen runs. Each
// failure comes after openLock was sent, so a close is always tried.
TEST_F(PairingScriptedTest, AnOpenThatFailsAfterItsRequestLeftClosesTheLockAgain) {
    const struct {
        const char* name;
        // Failures are built from the fixture because changing() needs the fixture's runtime,
        // which each SetUp replaces.
        std::function<Step(PairingScriptedTest&)> openAnswer;
        std::optional<Kind> kind;
        std::string text;
    } failures[] = {
        {"refused", [](PairingScriptedTest&) { return answer(pairingRefused(0x03)); }, Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed())},
        {"timed out", [](PairingScriptedTest&) { return timeOut(); }, std::nullopt, timeoutText},
        {"answered for another register", [](PairingScriptedTest&) { return answer(otherRegisterAck); },
         Kind::hidCommandFailed, text(DeviceError::hidCommandFailed())},
        {"target switched while the open was out",
         [](PairingScriptedTest& t) { return t.changing(moveTarget, pairingAck); }, Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
        {"feature picture changed while the open was out",
         [](PairingScriptedTest& t) { return t.changing(moveFeatures, pairingAck); }, Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    const struct {
        const char* name;
        Step closeAnswer;
        bool closed;
    } undos[] = {
        {"closed again", answer(pairingAck), true},
        {"close refused", answer(pairingRefused(0x03)), false},
        {"close timed out", timeOut(), false},
    };
    // Every run sends arrival, openLock and then closeLock; only the answers differ.
    for (const auto& f : failures) {
        for (const auto& u : undos) {
            SCOPED_TRACE(std::string(f.name) + " / " + u.name);
            SetUp();
            const auto before = device->requests().size();
            // The third step answers the rollback closeLock.
            steps = {answer(arrivalAck), f.openAnswer(*this), u.closeAnswer};

            const auto outcome = open();

            EXPECT_FALSE(outcome.passed);
            // The close failure is always reported with the hidCommandFailed text, even when the
            // close timed out. Example: an open that timed out plus a refused close gives
            // rollbackFailed(timeoutText, the hidCommandFailed text).
            const auto rollback = text(DeviceError::rollbackFailed(f.text, text(DeviceError::hidCommandFailed())));
            // When the close succeeds, the open's own error is returned unchanged, including the
            // no-kind transport timeout.
            EXPECT_EQ(outcome.kind, u.closed ? f.kind : std::optional(Kind::rollbackFailed));
            EXPECT_EQ(outcome.text, u.closed ? f.text : rollback);
            EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{arrival, openLock(30), closeLock}));
            // Empty steps show that all three answers were used, so the close really went out.
            EXPECT_TRUE(steps.empty());
        }
    }
}

// Each case fails before openLock is sent, so no close is attempted afterwards.
TEST_F(PairingScriptedTest, AnOpenThatCannotProceedLeavesTheLockUntouched) {
    const struct {
        const char* name;
        std::function<void(PairingScriptedTest&)> arrange;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
        std::string text;
    } cases[] = {
        {"termination restore begun",
         [](PairingScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {},
         Kind::shuttingDown,
         text(DeviceError::shuttingDown())},
        {"no device handle",
         [](PairingScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"a Bluetooth target",
         [](PairingScriptedTest& t) { Peer::target(t.runtime).activeTransportProductID = 0xB034; },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"no transport product id",
         [](PairingScriptedTest& t) { Peer::target(t.runtime).activeTransportProductID.reset(); },
         {},
         Kind::receiverNotFound,
         text(DeviceError::receiverNotFound())},
        {"announcement timed out",
         [](PairingScriptedTest& t) { t.steps = {timeOut()}; },
         {arrival},
         std::nullopt,
         timeoutText},
        {"target switched during the announcement",
         [](PairingScriptedTest& t) { t.steps = {t.changing(moveTarget, arrivalAck)}; },
         {arrival},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
        {"feature picture changed during the announcement",
         [](PairingScriptedTest& t) { t.steps = {t.changing(moveFeatures, arrivalAck)}; },
         {arrival},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded())},
    };
    // The arrangement runs after SetUp has reset the fixture, so each row changes only the one
    // thing it names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        c.arrange(*this);

        const auto outcome = open();

        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.text, c.text);
        // The first four rows send nothing at all. The announcement rows send only arrival: the
        // lock was never opened, so there is no closeLock.
        EXPECT_EQ(sentSince(*device, before), c.sent);
    }
}

// A close sends only closeLock, with no arrival and no rollback. Unlike an open, it is not stopped
// by termination or by a target switch.
TEST_F(PairingScriptedTest, ClosingIsOnePlainRequestAndWorksDuringTermination) {
    const struct {
        const char* name;
        std::function<void(PairingScriptedTest&)> arrange;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind;
    } cases[] = {
        {"acknowledged", [](PairingScriptedTest&) {}, {answer(pairingAck)}, {closeLock}, std::nullopt},
        {"during termination",
         [](PairingScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         {answer(pairingAck)},
         {closeLock},
         std::nullopt},
        // No context: a target change does not stop it.
        {"after a target switch",
         [](PairingScriptedTest& t) { t.runtime.advanceDiscoveryGeneration(); },
         {answer(pairingAck)},
         {closeLock},
         std::nullopt},
        {"refused", [](PairingScriptedTest&) {}, {answer(pairingRefused(0x03))}, {closeLock}, Kind::hidCommandFailed},
        {"timed out", [](PairingScriptedTest&) {}, {timeOut()}, {closeLock}, Kind::hidCommandFailed},
        {"no device handle",
         [](PairingScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); },
         {},
         {},
         Kind::receiverNotFound},
        {"a Bluetooth target",
         [](PairingScriptedTest& t) { Peer::target(t.runtime).activeTransportProductID = 0xB034; },
         {},
         {},
         Kind::receiverNotFound},
    };
    // Each row runs against a fresh SetUp, so the termination flag or a reset handle from one row
    // is not carried into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        c.arrange(*this);
        // The steps are copied from the row, which may be empty when nothing is expected to be
        // sent.
        steps = {c.answers.begin(), c.answers.end()};

        const auto outcome = close();

        // A close passes exactly when the row names no error kind. A timed-out close shows up as
        // hidCommandFailed, not as the transport timeout an open reports.
        EXPECT_EQ(outcome.passed, !c.kind);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(sentSince(*device, before), c.sent);
    }
}

TEST_F(PairingScriptedTest, UnpairingAnotherSlotDropsItsRecordsAndKeepsTheTarget) {
    const auto generation = Peer::discoveryGeneration(runtime);
    const auto features = Peer::featureGeneration(runtime);
    // An operation context taken before the unpair must still be current afterwards, because this
    // unpair does not touch the target.
    const auto context = runtime.makeOperationContext();
    steps = {answer(pairingAck)};

    EXPECT_TRUE(unpair(3).passed);

    // This compares the whole send history, so besides unpairSlot(3) nothing else went out, not
    // even a read-back.
    EXPECT_EQ(device->sentReports(), std::vector<HIDReport>{unpairSlot(3)});
    EXPECT_EQ(pairedSlots(), std::set<uint8_t>{2}) << "both entries of slot 3";
    EXPECT_EQ(Peer::target(runtime).activePairingInfo, m720);
    EXPECT_EQ(inventorySlots(), std::set<uint8_t>{2});
    EXPECT_EQ(Peer::target(runtime).deviceIndex, 2);
    EXPECT_TRUE(Peer::target(runtime).isConnected);
    // Discovery and feature generations are unchanged, so operations already running against the
    // M720 go on.
    EXPECT_EQ(Peer::discoveryGeneration(runtime), generation);
    EXPECT_EQ(Peer::featureGeneration(runtime), features);
    EXPECT_EQ(Peer::targetSessionGeneration(runtime), 4);
    EXPECT_NO_THROW(DeviceRuntime::ensureOperationEpochsCurrent(context));
    // The DPI reading seeded in SetUp survives the unpair.
    EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, 1600);
}

TEST_F(PairingScriptedTest, UnpairingTheActiveSlotLeavesNoTargetButKeepsTheReceiver) {
    // The button event task and the periodic refresh are started so the test can see that
    // unpairing the active slot stops both.
    runtime.startButtonEventTask(Peer::deviceHandle(runtime), 2, Peer::target(runtime).featureIndexCache);
    ASSERT_TRUE(Peer::buttonEventTask(runtime));
    runtime.startPeriodicRefresh();
    ASSERT_TRUE(Peer::refreshTask(runtime));
    // A descriptor is set so the test can check it is cleared along with the rest of the target.
    Peer::target(runtime).descriptor = DeviceDescriptor{"M720 Triathlon", ConnectionType::unifyingReceiver, {}};
    // The handle and generations are captured first so the test can show the receiver stays and
    // the epochs move.
    const auto handle = Peer::deviceHandle(runtime);
    const auto generation = Peer::discoveryGeneration(runtime);
    const auto features = Peer::featureGeneration(runtime);
    const auto context = runtime.makeOperationContext();
    steps = {answer(pairingAck)};

    EXPECT_TRUE(unpair(2).passed);

    const auto& target = Peer::target(runtime);
    EXPECT_EQ(pairedSlots(), std::set<uint8_t>{3});
    EXPECT_EQ(target.activePairingInfo, std::nullopt);
    EXPECT_EQ(inventorySlots(), std::set<uint8_t>{3});
    // 0xFF in deviceIndex marks no target; the end-to-end test expects the same after unpairing
    // slot 2.
    EXPECT_EQ(target.deviceIndex, 0xFF);
    EXPECT_FALSE(target.isConnected);
    EXPECT_TRUE(target.featureIndexCache.empty());
    EXPECT_FALSE(target.featureIndexCacheIsAuthoritative);
    EXPECT_EQ(target.descriptor, std::nullopt);
    EXPECT_EQ(target.deviceName, std::nullopt);
    EXPECT_EQ(target.productID, std::nullopt);
    EXPECT_EQ(target.connectionType, std::nullopt);
    EXPECT_FALSE(target.activeTargetIsReceiverBacked);
    EXPECT_FALSE(target.activeTargetProductIDIsKnown);
    EXPECT_FALSE(Peer::buttonEventTask(runtime));
    EXPECT_FALSE(Peer::refreshTask(runtime));
    // The session generation goes from 4 to 5 and the committed route is dropped.
    EXPECT_EQ(Peer::targetSessionGeneration(runtime), 5);
    EXPECT_EQ(Peer::lastCommittedTargetIdentity(runtime), std::nullopt);
    // The discovery generation rises by exactly one and the mutation epoch follows it. The feature
    // generation only has to rise, and its mutation epoch matches whatever value it reaches.
    EXPECT_EQ(Peer::discoveryGeneration(runtime), generation + 1);
    EXPECT_EQ(Peer::mutationEpoch(runtime), generation + 1);
    EXPECT_GT(Peer::featureGeneration(runtime), features);
    EXPECT_EQ(Peer::featureMutationEpoch(runtime), Peer::featureGeneration(runtime));
    // The context taken before the unpair is now stale and throws.
    EXPECT_THROW(DeviceRuntime::ensureOperationEpochsCurrent(context), DeviceError);
    const auto snapshot = h.run(runtime.telemetrySnapshot());
    // With no target left, telemetry reports this receiver's no-features message, built from its
    // product id 0xC52B, and the readings are gone.
    EXPECT_EQ(snapshot.runtimeError, runtime.receiverNoFeaturesMessage(0xC52B));
    EXPECT_EQ(snapshot.batteryPercent, std::nullopt);
    EXPECT_EQ(snapshot.currentDPI, std::nullopt);
    EXPECT_EQ(h.run(runtime.dpiState()).supportedValues, std::nullopt);
    // The receiver stays in use for the next target.
    EXPECT_EQ(Peer::deviceHandle(runtime), handle);
    EXPECT_EQ(target.activeTransportProductID, 0xC52B);
    EXPECT_EQ(target.activeTransportIdentity, transport);
    EXPECT_TRUE(target.activeDeviceRef);
}

TEST_F(PairingScriptedTest, AnUncertainUnpairIsSettledByReadingTheSlotAgain) {
    // The replacement handle has another identity, so the runtime sees the active receiver change
    // and must not read a slot on it.
    const auto swapReceiver = [](DeviceRuntime& r) {
        Peer::deviceHandle(r) =
            r.makeGatedHandle(std::make_shared<testing::InertHIDDeviceHandle>(), "hid:00000000000000C1");
    };
    const struct {
        const char* name;
        std::function<std::vector<Step>(PairingScriptedTest&)> answers;
        std::vector<HIDReport> sent;
        std::optional<Kind> kind; // none with a text: a transport error
        std::string text;
        bool unpaired;
    } cases[] = {
        {"refused, then the slot reads empty",
         [](PairingScriptedTest&) {
             // Refused, then read back as empty: the unpair counts as done and slot 3 is dropped
             // from the records.
             return std::vector<Step>{answer(pairingRefused(0x08)), answer(noRecord)};
         },
         {unpairSlot(3), readUnifyingRecord(3)},
         std::nullopt,
         "",
         true},
        // Only the Unifying registers: the receiver's answer to Bolt ones could not settle anything.
        {"timed out, then the slot reads empty",
         [](PairingScriptedTest&) {
             return std::vector<Step>{timeOut(), answer(noRecord)};
         },
         {unpairSlot(3), readUnifyingRecord(3)},
         std::nullopt,
         "",
         true},
        {"refused, then the slot cannot be read",
         [](PairingScriptedTest&) {
             // When the read-back fails, the unpair's own error is reported: the refusal as
             // hidCommandFailed here, and the timeout text in the next row.
             return std::vector<Step>{answer(pairingRefused(0x08)), timeOut()};
         },
         {unpairSlot(3), readUnifyingRecord(3)},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed()),
         false},
        {"timed out, then the slot cannot be read",
         [](PairingScriptedTest&) {
             return std::vector<Step>{timeOut(), timeOut()};
         },
         {unpairSlot(3), readUnifyingRecord(3)},
         std::nullopt,
         timeoutText,
         false},
        {"timed out while the active receiver changed: no read",
         [swapReceiver](PairingScriptedTest& t) {
             // The step swaps the receiver and then throws the timeout, so the uncertain unpair
             // finds a different handle and sends no read.
             return std::vector<Step>{[&t, swapReceiver]() -> HIDReport {
                 swapReceiver(t.runtime);
                 throw HIDError::timeout();
             }};
         },
         {unpairSlot(3)},
         std::nullopt,
         timeoutText,
         false},
        {"acknowledged after the target switched",
         [](PairingScriptedTest& t) { return std::vector<Step>{t.changing(moveTarget, pairingAck)}; },
         {unpairSlot(3)},
         Kind::operationSuperseded,
         text(DeviceError::operationSuperseded()),
         false},
        {"refused, read empty, but the target switched meanwhile",
         [](PairingScriptedTest& t) {
             // The slot reads empty, but the target has switched, so the result is not trusted:
             // the refusal stands and both slot-3 entries stay.
             return std::vector<Step>{answer(pairingRefused(0x08)), t.changing(moveTarget, noRecord)};
         },
         {unpairSlot(3), readUnifyingRecord(3)},
         Kind::hidCommandFailed,
         text(DeviceError::hidCommandFailed()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        // The steps are rebuilt from the row's builder, which needs this SetUp's fixture for
        // changing() and the swap.
        steps.clear();
        for (auto& step : c.answers(*this)) steps.push_back(std::move(step));

        const auto outcome = unpair(3);

        // Rows that unpair pass with no error, so kind and text are checked only for the rows that
        // fail.
        EXPECT_EQ(outcome.passed, c.unpaired);
        if (!c.unpaired) {
            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.text, c.text);
        }
        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_TRUE(steps.empty());
        // A failed unpair leaves both records, and a settled one leaves only slot 2.
        EXPECT_EQ(pairedSlots(), (c.unpaired ? std::set<uint8_t>{2} : std::set<uint8_t>{2, 3}));
    }
}

// A Bolt receiver unpairs through its long register 0xC1 (acknowledged in a short report) and an
// uncertain outcome is settled by its own pairing record first.
TEST_F(PairingScriptedTest, ABoltReceiverUnpairsThroughItsOwnRegister) {
    // The Bolt unpair is a long report padded with zeros to 20 bytes by the resize below. The
    // acknowledgement comes back as a short report.
    HIDReport unpairBolt = {0x11, 0xFF, 0x82, 0xC1, 0x03, 0x03};
    unpairBolt.resize(20, 0);
    const HIDReport boltAck = {0x10, 0xFF, 0x82, 0xC1, 0x00, 0x00, 0x00};
    // This Bolt pairing-record read is sent before the Unifying read of the same slot when the
    // outcome is uncertain.
    const HIDReport readBolt = {0x10, 0xFF, 0x83, 0xB5, 0x53, 0x00, 0x00};
    const struct {
        const char* name;
        std::vector<Step> answers;
        std::vector<HIDReport> sent;
    } cases[] = {
        {"acknowledged", {answer(boltAck)}, {unpairBolt}},
        {"timed out, then the slot reads empty in both layouts",
         {timeOut(), answer(noRecord), answer(noRecord)},
         {unpairBolt, readBolt, readUnifyingRecord(3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Only the transport product id changes. The same scripted device answers, and the runtime
        // picks the Bolt registers from 0xC548.
        Peer::target(runtime).activeTransportProductID = 0xC548;
        const auto before = device->requests().size();
        steps.clear();
        // With both reads answering noRecord, the timed-out case still counts as unpaired.
        for (const auto& step : c.answers) steps.push_back(step);

        EXPECT_TRUE(unpair(3).passed);
        EXPECT_EQ(sentSince(*device, before), c.sent);
        EXPECT_EQ(pairedSlots(), std::set<uint8_t>{2});
    }
}

// Each case fails before any report goes out, and both slot records stay.
TEST_F(PairingScriptedTest, AnUnpairThatCannotStartSendsNothing) {
    const struct {
        const char* name;
        std::function<void(PairingScriptedTest&)> arrange;
        uint8_t slot;
        Kind kind;
    } cases[] = {
        {"slot 0", [](PairingScriptedTest&) {}, 0, Kind::unexpectedResponse},
        {"slot 7", [](PairingScriptedTest&) {}, 7, Kind::unexpectedResponse},
        {"termination restore begun", [](PairingScriptedTest& t) { Peer::terminationCleanupStarted(t.runtime) = true; },
         3, Kind::shuttingDown},
        {"no device handle", [](PairingScriptedTest& t) { Peer::deviceHandle(t.runtime).reset(); }, 3,
         Kind::receiverNotFound},
        {"a Bluetooth target",
         [](PairingScriptedTest& t) { Peer::target(t.runtime).activeTransportProductID = 0xB034; }, 3,
         Kind::receiverNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = device->requests().size();
        c.arrange(*this);

        const auto outcome = unpair(c.slot);

        EXPECT_EQ(outcome.kind, c.kind);
        // The expected text is picked from the row's kind, since each of the three kinds has a
        // single message.
        EXPECT_EQ(outcome.text, text(c.kind == Kind::unexpectedResponse ? DeviceError::unexpectedResponse()
                                     : c.kind == Kind::shuttingDown     ? DeviceError::shuttingDown()
                                                                        : DeviceError::receiverNotFound()));
        EXPECT_EQ(sentSince(*device, before), std::vector<HIDReport>{});
        EXPECT_EQ(pairedSlots(), (std::set<uint8_t>{2, 3}));
    }
}

// Another exchange on the receiver holds its report gate while the target switches: the pairing
// request queued behind it is refused at the last moment and never sent.
TEST_F(PairingScriptedTest, TheLastMomentCheckRefusesARequestQueuedBehindATargetSwitch) {
    // The probe goes through the runtime's own gated handle, so it takes the report gate just like
    // the runtime's requests.
    const auto sendProbe = [this] {
        auto handle = Peer::deviceHandle(runtime);
        spawnTask(h.platform.io.get_executor(), [](std::shared_ptr<HIDDeviceHandle> gated) -> asio::awaitable<void> {
            co_await gated->sendReport(probe);
        }(handle));
    };
    const auto superseded = text(DeviceError::operationSuperseded());

    // Unpair: the probe holds the gate when the unpair arrives.
    {
        SCOPED_TRACE("unpair");
        // The probe's step switches the target when the probe reaches the device. Its answer bytes
        // do not matter.
        steps = {changing(moveTarget, probe)};
        // The hold is armed before the probe is sent, so the probe parks while keeping the gate.
        holding->holdNextRequest();
        sendProbe();
        h.drain();
        Outcome outcome;
        // The unpair is spawned after the probe holds the gate. It passes its early checks while
        // the old target is still current, then queues behind the probe.
        auto call = spawnTask(asio::any_io_executor(runtime.executor()), runtime.unpairReceiverDevice(3));
        h.drain();
        // Letting go sends the probe, which switches the target. The unpair then gets the gate and
        // is refused before sending anything.
        holding->letGo();
        h.drain();
        ASSERT_TRUE(call.isFinished());
        // call.value() is run to rethrow the unpair's error into an outcome.
        outcome = outcomeOf([&] { h.run(call.value()); });
        EXPECT_EQ(outcome.kind, Kind::operationSuperseded) << "the wrapped error";
        EXPECT_EQ(outcome.text, superseded);
        EXPECT_EQ(device->sentReports(), std::vector<HIDReport>{probe}) << "no unpair, no re-read";
        EXPECT_EQ(pairedSlots(), (std::set<uint8_t>{2, 3}));
    }

    // Open: the probe queues while the announcement is out and runs before the open.
    const struct {
        const char* name;
        Step closeAnswer;
        std::optional<Kind> kind;
        std::string text;
    } undos[] = {
        {"closed again", answer(pairingAck), std::nullopt, superseded},
        {"close refused", answer(pairingRefused(0x03)), Kind::rollbackFailed,
         text(DeviceError::rollbackFailed(superseded, text(DeviceError::hidCommandFailed())))},
    };
    for (const auto& u : undos) {
        SCOPED_TRACE(std::string("open / ") + u.name);
        SetUp();
        const auto before = device->requests().size();
        // The hold catches the arrival request. The probe queues behind it, runs next and switches
        // the target, so openLock is refused before sending and the third step answers the
        // rollback close.
        steps = {answer(arrivalAck), changing(moveTarget, probe), u.closeAnswer};
        holding->holdNextRequest();
        auto call = spawnTask(asio::any_io_executor(runtime.executor()), runtime.openReceiverPairing(30));
        h.drain();
        sendProbe();
        h.drain();
        holding->letGo();
        h.drain();
        ASSERT_TRUE(call.isFinished());
        const auto outcome = outcomeOf([&] { h.run(call.value()); });
        EXPECT_EQ(outcome.kind, u.kind) << "the not-sent error as it comes, or the failed close";
        EXPECT_EQ(outcome.text, u.text);
        // closeLock is still sent although openLock never went out. When that close is
        // acknowledged, the outcome has no kind but carries the superseded text.
        EXPECT_EQ(sentSince(*device, before), (std::vector<HIDReport>{arrival, probe, closeLock}));
    }
}

// Mice paired in slots 2 and 3 of a simulated receiver, the one in slot 2 adopted.
// Opens `endpoint` as a receiver of `productID` and hands it to the runtime as its transport, no
// target behind it yet; the caller fills in a target when it needs one.
ActiveTargetState& openAsTransport(testing::RuntimeHarness& h, DeviceRuntime& runtime,
                                   std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint, uint16_t productID) {
    // The endpoint is opened on the platform, and the first device the manager lists is taken, so
    // this must be the only one opened on the harness.
    h.platform.open(std::move(endpoint), {0x046D, productID, 0xFF00, 1, std::nullopt, std::nullopt});
    const auto device = h.platform.manager->currentDevices().at(0).device;
    // The gated handle is keyed by the opened device's identity, and the transport runtime id is
    // derived from the same device.
    Peer::deviceHandle(runtime) = runtime.makeGatedHandle(h.platform.handle, device.identity());
    auto& target = Peer::target(runtime);
    target.activeDeviceRef = device;
    target.activeTransportIdentity = transportRuntimeID(device);
    target.activeTransportProductID = productID;
    // Only the transport fields are set. The returned target is left for the caller to fill in.
    return target;
}

class PairingEndToEndTest : public ::testing::TestWithParam<sim::SimulatedReceiver::Family> {
protected:
    testing::RuntimeHarness h;
    // This reference is bound after h in member order, so the harness exists when make() is
    // called.
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedReceiver> receiver;

    void SetUp() override {
        const bool bolt = GetParam() == sim::SimulatedReceiver::Family::bolt;
        // The product id follows the family, so the runtime takes the Bolt or Unifying register
        // path the receiver speaks.
        const uint16_t productID = bolt ? 0xC548 : 0xC52B;
        receiver = sim::SimulatedReceiver::make(h.platform.clock, GetParam());
        // The default profile becomes the slot-3 mouse, given the product id and serial that match
        // the runtime's record for slot 3.
        auto slot3 = sim::SimulatedMouseProfile::makeDefault();
        slot3.wirelessProductID = 0x405E;
        slot3.serial = {0x0A, 0x0B, 0x0C, 0x0D};
        receiver->pair(2, std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
        receiver->pair(3, std::make_shared<sim::SimulatedMouse>(slot3));
        auto& target = openAsTransport(h, runtime, receiver, productID);
        target.productID = 0x4082;
        target.activeTargetProductIDIsKnown = true;
        target.activeTargetIsReceiverBacked = true;
        target.isConnected = true;
        target.deviceIndex = 2;
        target.featureIndexCache = {{0x2201, 3}};
        // The runtime's records mirror the receiver's two slots, so runtimeSlots and receiverSlots
        // start out equal.
        target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, "M720", 2, "1A2B3C4D", 8};
        target.activeReceiverPairings = {*target.activePairingInfo,
                                         ReceiverPairingInfo{3, 0x405E, "MX Anywhere", 2, "0A0B0C0D", 8}};
    }

    // Time-outs may fire: a silent receiver never answers.
    void run(asio::awaitable<void> operation) {
        // The predicate always returns true. By the comment above, a time-out may fire while this
        // runs.
        h.platform.run(std::move(operation), [] { return true; });
    }
    Outcome outcome(std::function<asio::awaitable<void>()> operation) {
        return outcomeOf([&] { run(operation()); });
    }

    // Slots 1 to 6 are scanned, and each slot that still has a pairing record on the simulated
    // receiver is listed.
    std::set<uint8_t> receiverSlots() const {
        std::set<uint8_t> slots;
        for (uint8_t slot = 1; slot <= 6; ++slot) {
            if (receiver->pairingRecord(slot)) slots.insert(slot);
        }
        return slots;
    }
    std::set<uint8_t> runtimeSlots() {
        std::set<uint8_t> slots;
        for (const auto& pairing : Peer::target(runtime).activeReceiverPairings) slots.insert(pairing.deviceIndex);
        return slots;
    }
};

TEST_P(PairingEndToEndTest, TheReceiversLockAndRecordsFollowTheRuntime) {
    run(runtime.openReceiverPairing(20));
    EXPECT_TRUE(receiver->isPairingLockOpen());
    run(runtime.closeReceiverPairing());
    EXPECT_FALSE(receiver->isPairingLockOpen());

    // Unpairing slot 3 removes it from both the receiver and the runtime, and the M720 stays
    // adopted.
    run(runtime.unpairReceiverDevice(3));
    EXPECT_EQ(receiverSlots(), std::set<uint8_t>{2});
    EXPECT_EQ(runtimeSlots(), receiverSlots());
    EXPECT_EQ(Peer::target(runtime).deviceIndex, 2);

    // The receiver refuses an empty slot; reading it back shows it empty.
    run(runtime.unpairReceiverDevice(4));
    EXPECT_EQ(receiverSlots(), std::set<uint8_t>{2});

    // Unpairing the adopted slot empties both sides and leaves no target connected.
    run(runtime.unpairReceiverDevice(2));
    EXPECT_TRUE(receiverSlots().empty());
    EXPECT_EQ(runtimeSlots(), receiverSlots());
    EXPECT_EQ(Peer::target(runtime).deviceIndex, 0xFF);
    EXPECT_FALSE(h.run(runtime.telemetrySnapshot()).isConnected);

    // The receiver is still the runtime's to pair with.
    run(runtime.openReceiverPairing(20));
    EXPECT_TRUE(receiver->isPairingLockOpen());
    // The termination flag is set before the close, to show that a close still reaches the
    // receiver once termination has begun.
    Peer::terminationCleanupStarted(runtime) = true;
    run(runtime.closeReceiverPairing());
    EXPECT_FALSE(receiver->isPairingLockOpen());
}

TEST_P(PairingEndToEndTest, ASilentReceiverIsLeftExactlyAsBefore) {
    receiver->setSilent(true);
    // A snapshot of all six records, so the test can show that the failed calls changed none of
    // them.
    const auto records = [this] {
        std::vector<std::optional<sim::SimulatedReceiver::PairingRecord>> all;
        for (uint8_t slot = 1; slot <= 6; ++slot) all.push_back(receiver->pairingRecord(slot));
        return all;
    };
    const auto before = records();

    EXPECT_EQ(outcome([this] { return runtime.unpairReceiverDevice(3); }).text, timeoutText);
    EXPECT_EQ(outcome([this] { return runtime.openReceiverPairing(20); }).text, timeoutText);
    // The silent close is reported as hidCommandFailed, while the unpair and the open report the
    // transport timeout text.
    EXPECT_EQ(outcome([this] { return runtime.closeReceiverPairing(); }).kind, Kind::hidCommandFailed);

    EXPECT_EQ(records(), before);
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_EQ(runtimeSlots(), receiverSlots());
    EXPECT_EQ(Peer::target(runtime).deviceIndex, 2);
}

// A Bolt receiver pairs through a discovery and a passkey; the runtime follows it through the
// receiver's notifications. Runs the loops until nothing is left, without moving the clock.
class BoltPairingEndToEndTest : public PairingEndToEndTest {
protected:
    // The mouse the Bolt tests offer for pairing, with its own product id and serial. It lands in
    // slot 1.
    std::shared_ptr<sim::SimulatedMouse> newcomer = [] {
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        profile.wirelessProductID = 0x4084;
        profile.serial = {0x01, 0x02, 0x03, 0x04};
        return std::make_shared<sim::SimulatedMouse>(profile);
    }();
    // 613 is 1001100101.
    const std::vector<bool> rightClicks{true, false, false, true, true, false, false, true, false, true};
    // This is the prompt the inventory shows while the receiver waits for the passkey clicks.
    const std::string instruction =
        "Click right, left, left, right, right, left, left, right, left, right then both buttons on MX Master 3S";

    void SetUp() override {
        PairingEndToEndTest::SetUp();
        receiver->setPasskey("000613");
    }
    // restart lets poll run again after the context has stopped. The loop ends on the first poll
    // that finds no ready handler, and the clock never moves.
    void settle() {
        for (;;) {
            h.platform.syncHIDThread();
            h.platform.io.restart();
            if (h.platform.io.poll() == 0) break;
        }
    }
    DeviceListResult inventory() { return h.run(runtime.deviceInventorySnapshot()); }
};

TEST_P(BoltPairingEndToEndTest, PairsTheFirstMouseItDiscoversOnceThePasskeyIsClicked) {
    run(runtime.openReceiverPairing(20));
    EXPECT_TRUE(receiver->isPairingLockOpen()) << "discovering";
    settle();
    // During discovery alone no prompt is shown; the prompt appears only once a mouse has been
    // offered.
    EXPECT_EQ(inventory().receiverPairingPrompt, std::nullopt);

    receiver->offerForPairing(newcomer);
    settle();
    EXPECT_EQ(inventory().receiverPairingPrompt, instruction);
    EXPECT_TRUE(receiver->isPairingLockOpen()) << "waiting for the passkey";

    // This returns true only while a pairing is waiting for its passkey.
    EXPECT_TRUE(receiver->enterPasskeyClicks(rightClicks));
    settle();
    // The newcomer takes slot 1, the one the receiver's existing pairings left free.
    ASSERT_TRUE(receiver->pairingRecord(1));
    EXPECT_EQ(receiver->pairingRecord(1)->wirelessProductID, 0x4084);
    const auto after = inventory();
    EXPECT_EQ(after.receiverPairingPrompt, std::nullopt);
    EXPECT_EQ(after.receiverPairingFailure, std::nullopt);
    EXPECT_FALSE(receiver->isPairingLockOpen());
    // The new pairing leaves the adopted mouse in slot 2 as the target.
    EXPECT_EQ(Peer::target(runtime).deviceIndex, 2) << "the adopted mouse stays";
}

TEST_P(BoltPairingEndToEndTest, StopPairingCancelsWhicheverStepRuns) {
    // While discovering: the discovery ends, and a mouse offered later is never heard of.
    run(runtime.openReceiverPairing(20));
    run(runtime.closeReceiverPairing());
    EXPECT_FALSE(receiver->isPairingLockOpen());
    receiver->offerForPairing(newcomer);
    settle();
    // The closed discovery never reports the later offer, so no prompt appears.
    EXPECT_EQ(inventory().receiverPairingPrompt, std::nullopt);

    // While the passkey is awaited: the pairing is cancelled and the instruction goes.
    run(runtime.openReceiverPairing(20));
    settle();
    ASSERT_EQ(inventory().receiverPairingPrompt, instruction);
    run(runtime.closeReceiverPairing());
    EXPECT_FALSE(receiver->isPairingLockOpen());
    // The cancel removed the waiting pairing, so the clicks are refused and no record is made.
    EXPECT_FALSE(receiver->enterPasskeyClicks(rightClicks)) << "no pairing waits";
    const auto after = inventory();
    EXPECT_EQ(after.receiverPairingPrompt, std::nullopt);
    EXPECT_EQ(after.receiverPairingFailure, std::nullopt);
    EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);

    // With nothing running the cancel is still acknowledged.
    EXPECT_TRUE(outcome([this] { return runtime.closeReceiverPairing(); }).passed);
}

TEST_P(BoltPairingEndToEndTest, APairingThatFailsSaysWhyUntilTheNextOneStarts) {
    const struct {
        const char* name;
        std::function<void(sim::SimulatedReceiver&)> fail;
        std::string text;
    } cases[] = {
        {"device time-out", [](sim::SimulatedReceiver& r) { r.failPairing(0x01); },
         "The device did not answer in time."},
        {"wrong clicks", [](sim::SimulatedReceiver& r) { r.enterPasskeyClicks(std::vector<bool>(10)); },
         "The device failed to pair."},
    };
    // No SetUp runs between cases: each one opens a new pairing on the same receiver, which shows
    // the failure reported by the earlier case is replaced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(runtime.openReceiverPairing(20));
        receiver->offerForPairing(newcomer);
        settle();
        c.fail(*receiver);
        settle();
        const auto failed = inventory();
        EXPECT_EQ(failed.receiverPairingFailure, c.text);
        EXPECT_EQ(failed.receiverPairingPrompt, std::nullopt);
        // Each failure clears the prompt, and no mouse is added in slot 1.
        EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
    }

    // A discovery that ends without a device.
    run(runtime.openReceiverPairing(20));
    EXPECT_EQ(inventory().receiverPairingFailure, std::nullopt) << "cleared by the new pairing";
    // The clock moves by the 20 seconds the open asked for, so the discovery ends without having
    // found a device.
    h.platform.clock.advance(std::chrono::seconds(20));
    settle();
    EXPECT_EQ(inventory().receiverPairingFailure, "No mouse was found to pair.");

    // A refused discovery fails the open at once and is cancelled again.
    receiver->failNextRegisterWrites(0x04, 2); // the arrival request, then the discovery
    // The refused discovery fails the open with hidCommandFailed and leaves the lock closed.
    EXPECT_EQ(outcome([this] { return runtime.openReceiverPairing(20); }).kind, Kind::hidCommandFailed);
    EXPECT_FALSE(receiver->isPairingLockOpen());
}

// Quitting while the receiver pairs stops it there, whichever step runs: the Unifying lock, the
// Bolt discovery, the Bolt passkey step. A mouse switched on later pairs with nothing.
TEST_P(BoltPairingEndToEndTest, AQuitStopsThePairingOnTheReceiverWhicheverStepRuns) {
    // Both steps run on one receiver: first a quit during discovery, then a quit while the passkey
    // is awaited.
    for (const bool atPasskey : {false, true}) {
        SCOPED_TRACE(atPasskey ? "passkey step" : "discovery");
        run(runtime.openReceiverPairing(20));
        if (atPasskey) {
            receiver->offerForPairing(newcomer);
            settle();
            ASSERT_EQ(inventory().receiverPairingPrompt, instruction);
        }
        ASSERT_TRUE(receiver->isPairingLockOpen());
        // Restoring for termination closes the pairing on the receiver itself, not only in the
        // runtime.
        run(runtime.restoreDivertedButtonsForTermination());
        EXPECT_FALSE(receiver->isPairingLockOpen());
        EXPECT_FALSE(receiver->enterPasskeyClicks(rightClicks)) << "no pairing waits";
        EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
        // The flag is cleared so the next iteration's open is not refused as shutting down.
        Peer::terminationCleanupStarted(runtime) = false;
    }
}

// Only the Bolt family is used here, because the passkey and discovery steps exist only on Bolt.
INSTANTIATE_TEST_SUITE_P(Receivers, BoltPairingEndToEndTest, ::testing::Values(sim::SimulatedReceiver::Family::bolt),
                         [](const auto&) { return "Bolt"; });

// Every PairingEndToEndTest runs once for each family, named Unifying or Bolt.
INSTANTIATE_TEST_SUITE_P(Receivers, PairingEndToEndTest,
                         ::testing::Values(sim::SimulatedReceiver::Family::unifying,
                                           sim::SimulatedReceiver::Family::bolt),
                         [](const auto& info) {
                             return info.param == sim::SimulatedReceiver::Family::bolt ? "Bolt" : "Unifying";
                         });

TEST_P(PairingEndToEndTest, AQuitClosesAnOpenPairing) {
    run(runtime.openReceiverPairing(20));
    ASSERT_TRUE(receiver->isPairingLockOpen());
    run(runtime.restoreDivertedButtonsForTermination());
    EXPECT_FALSE(receiver->isPairingLockOpen());
    // The inventory stops reporting pairing once the quit has closed it.
    EXPECT_FALSE(h.run(runtime.deviceInventorySnapshot()).isReceiverPairing);
}

// Loses the receiver's pairing ends: the Unifying lock status (0x4A) and the Bolt discovery and
// pairing statuses (0x53, 0x54).
class LosesPairingEnds final : public sim::InterposedHIDEndpoint {
public:
    using InterposedHIDEndpoint::InterposedHIDEndpoint;

protected:
    void observe(const std::vector<uint8_t>&) override {}
    bool passes(const std::vector<uint8_t>& report) override {
        // Reports shorter than four bytes cannot be one of the three status reports dropped below,
        // so they pass through.
        if (report.size() < 4) return true;
        const bool lockClosed = report[2] == 0x4A && report[3] == 0x00;
        const bool discoveryEnded = report[2] == 0x53 && report[3] == 0x01;
        const bool pairingEnded = report[2] == 0x54 && report[3] == 0x02;
        // Only the three pairing-end statuses are dropped; every other report reaches the runtime.
        return !lockClosed && !discoveryEnded && !pairingEnded;
    }
};

// A receiver whose end of the pairing never arrives does not leave the session open: it ends at
// the receiver's time-out and a margin, stopped on the receiver, as a failure that says so.
TEST(PairingDeadlineEndToEndTest, APairingEndsOnItsOwnDeadlineWhateverTheReceiverReports) {
    // Each family gets a fresh harness and receiver, so the first run's deadline cannot affect the
    // second.
    for (const auto family : {sim::SimulatedReceiver::Family::unifying, sim::SimulatedReceiver::Family::bolt}) {
        const bool bolt = family == sim::SimulatedReceiver::Family::bolt;
        SCOPED_TRACE(bolt ? "Bolt" : "Unifying");
        testing::RuntimeHarness h;
        DeviceRuntime& runtime = h.make();
        const auto receiver = sim::SimulatedReceiver::make(h.platform.clock, family);
        const uint16_t productID = bolt ? 0xC548 : 0xC52B;
        // The runtime reads through the filter, so it never sees the receiver say pairing ended.
        openAsTransport(h, runtime, std::make_shared<LosesPairingEnds>(receiver), productID);
        const auto settle = [&h] {
            do {
                h.platform.syncHIDThread();
                h.platform.io.restart();
            } while (h.platform.io.poll() > 0);
        };
        h.platform.run(runtime.openReceiverPairing(20), [] { return true; });
        ASSERT_TRUE(receiver->isPairingLockOpen());

        // At 24 seconds after an open of 20 the session is still running, because the margin has
        // not run out.
        h.platform.clock.advance(std::chrono::seconds(24));
        settle();
        EXPECT_TRUE(h.run(runtime.deviceInventorySnapshot()).isReceiverPairing) << "its end was lost, the margin runs";
        // One more second, at 25 in total, ends the session from the runtime's own deadline,
        // closes the lock on the receiver and records the failure.
        h.platform.clock.advance(std::chrono::seconds(1));
        settle();
        const auto ended = h.run(runtime.deviceInventorySnapshot());
        EXPECT_FALSE(ended.isReceiverPairing);
        EXPECT_EQ(ended.receiverPairingFailure, "No mouse was found to pair.");
        EXPECT_FALSE(receiver->isPairingLockOpen());
    }
}

// A Unifying lock closed without an error pairs a mouse only when one announced itself; one that
// another program closed paired nothing.
TEST(UnifyingPairingEndToEndTest, ALockClosedWithoutAPairingIsNoSuccess) {
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    const auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    openAsTransport(h, runtime, receiver, 0xC52B);
    h.platform.run(runtime.openReceiverPairing(20), [] { return true; });
    ASSERT_TRUE(receiver->isPairingLockOpen());

    // These bytes are the same as the file-level closeLock. Written straight to the receiver, not
    // through the runtime, they stand for a close by another program.
    const std::vector<uint8_t> closeLock{0x10, 0xFF, 0x80, 0xB2, 0x02, 0x00, 0x00};
    receiver->writeOutputReport(closeLock);
    do {
        h.platform.syncHIDThread();
        h.platform.io.restart();
    } while (h.platform.io.poll() > 0);
    const auto ended = h.run(runtime.deviceInventorySnapshot());
    EXPECT_FALSE(ended.isReceiverPairing);
    // The lock closed without any mouse announcing itself, so the session ends as a failure rather
    // than a pairing.
    EXPECT_EQ(ended.receiverPairingFailure, "The receiver closed pairing without pairing a mouse.");
}

} // namespace
} // namespace korvel::device_runtime_pairing_test

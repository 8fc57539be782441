// Selecting another receiver slot as the active target: the node-id grammar, the reuse of the
// active receiver, a second receiver opened for the selection and closed again on every failure,
// a disconnect while the selection waits for a reply, and the switch itself, over the simulated bus.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "concurrency/CancellationError.h"
#include "hidpp/DeviceDatabase.h"
#include "platform/hid/HIDSystemDevice.h"
#include "platform/hid/HIDSystemManager.h"
#include "platform/hid/SimulatedHIDSystemDevice.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvel::device_runtime_target_selection_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Kind = DeviceError::Kind;
using testing::MonitoringHarness;
using testing::Outcome;
using testing::outcomeOf;
using namespace std::chrono_literals;

// Passed to platform.run as its deadline predicate, accepting every deadline so the virtual clock
// may move to any held reply or time-out; h.run is called without one where a test needs the clock
// to stay put.
const auto anyDeadline = [] { return true; };

// Node ids -------------------------------------------------------------------------------------

TEST(DeviceRuntimeTargetSelectionTest, ReadsTheSlotOfANodeID) {
    // A node id whose product part carries its own colons ("@hid:" and "~paired-"); cases append a
    // slot digit. Splitting qualified + "3" at the last ':' gives the product part
    // "0x4082@hid:…6677" and the location "slot3".
    const std::string qualified = "target:0x4082@hid:00000000000000AB~paired-0011223344556677:slot";
    // Only slots 1 to 6 are accepted. A leading zero or '+' is read, but '-', a space or a missing
    // number is refused. 258 is refused rather than truncated, although 258 mod 256 would give
    // slot 2.
    const struct {
        const char* name;
        std::string id;
        std::optional<uint8_t> slot;
    } cases[] = {
        {"slot 2", "target:0x4082:slot2", 2},
        {"paired identity holding colons", qualified + "3", 3},
        {"leading zero", "target:0x4082:slot02", 2},
        {"plus sign", "target:0x4082:slot+2", 2},
        {"slot 6", "target:unknown:slot6", 6},
        {"slot 0", "target:0x4082:slot0", std::nullopt},
        {"slot 7", "target:0x4082:slot7", std::nullopt},
        {"past 8 bits", "target:0x4082:slot258", std::nullopt},
        {"direct", "target:0xB034:direct", std::nullopt},
        {"slot without a number", "target:0x4082:slot", std::nullopt},
        {"plus without a number", "target:0x4082:slot+", std::nullopt},
        {"minus sign", "target:0x4082:slot-2", std::nullopt},
        {"space", "target:0x4082:slot 2", std::nullopt},
        {"no target prefix", "transport:0x4082:slot2", std::nullopt},
        {"no product part", "target::slot2", std::nullopt},
        {"no location part", "target:0x4082:", std::nullopt},
        {"no separator", "target:slot2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // receiverTargetSlot is called as a static, so the grammar is checked without any runtime
        // or device.
        EXPECT_EQ(DeviceRuntime::receiverTargetSlot(c.id), c.slot);
    }
    // Only the last ":" splits: the paired identity keeps its own.
    EXPECT_EQ(DeviceRuntime::splitTargetID(qualified + "3"),
              (DeviceRuntime::TargetIDParts{"0x4082@hid:00000000000000AB~paired-0011223344556677", "slot3"}));
}

TEST(DeviceRuntimeTargetSelectionTest, MatchesNodeIDsAgainstPairedAndResolvedIdentities) {
    const std::optional<std::string> paired = "serial-00000000000000AB~paired-0011223344556677";
    const std::string withPaired = "target:0x408a@" + *paired + ":slot2";
    const std::optional<std::string> none;
    // matchesPaired checks the paired-identity part alone. An id without one matches only while no
    // paired identity is known, and an id with one needs an equal known identity.
    const struct {
        const char* name;
        std::string id;
        std::optional<std::string> pairedIdentity;
        bool matchesPaired;
        uint16_t productID;
        bool productIDIsKnown;
        // The resolved match adds the slot (always 2 here) and the product. "unknown" matches any
        // product, known or not. A concrete id needs a known, equal product; case is ignored
        // (0x408a against 0x408A). A receiver's id 0xC52B never matches.
        bool matchesResolved; // for slot 2
    } cases[] = {
        {"same product, case ignored", withPaired, paired, true, 0x408A, true, true},
        {"another paired identity", withPaired, "serial-00000000000000AB", false, 0x408A, true, false},
        {"paired identity expected, none known", withPaired, none, false, 0x408A, true, false},
        {"no paired identity in the id", "target:0x408A:slot2", none, true, 0x408A, true, true},
        {"no paired identity in the id, one known", "target:0x408A:slot2", paired, false, 0x408A, true, false},
        {"empty qualifier dropped", "target:0x408A@:slot2", none, true, 0x408A, true, true},
        {"only @", "target:@:slot2", none, false, 0x408A, true, false},
        {"unknown matches any product", "target:unknown:slot2", none, true, 0x1234, true, true},
        {"unknown matches an unknown product", "target:unknown:slot2", none, true, 0, false, true},
        {"other product", "target:0x4082:slot2", none, true, 0x408A, true, false},
        {"product not known", "target:0x408A:slot2", none, true, 0x408A, false, false},
        {"a receiver's product id", "target:0xC52B:slot2", none, true, 0xC52B, true, false},
        {"other slot", "target:0x408A:slot3", none, true, 0x408A, true, false},
        {"leading zero is slot 2", "target:0x408A:slot02", none, true, 0x408A, true, true},
        {"direct", "target:0x408A:direct", none, true, 0x408A, true, false},
        {"not a node id", "0x408A:slot2", none, false, 0x408A, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both predicates are static and take the known paired identity as an optional, so the
        // "none known" rows pass std::nullopt.
        EXPECT_EQ(DeviceRuntime::targetIDMatchesPairedIdentity(c.id, c.pairedIdentity), c.matchesPaired);
        EXPECT_EQ(
            DeviceRuntime::targetIDMatchesResolvedIdentity(c.id, 2, c.productID, c.productIDIsKnown, c.pairedIdentity),
            c.matchesResolved);
    }
}

TEST(DeviceRuntimeTargetSelectionTest, RefinesASlotIdentityFromItsPairingRecord) {
    AdoptedDeviceIdentity base;
    base.transportProductID = 0xC52B;
    base.displayName = "Paired Logitech device";
    base.connectionType = "unifyingReceiver";
    base.isReceiverBackedTarget = true;
    // Builds a copy of the receiver-backed base with the given pairing record and target product,
    // as an identity looks before refinement.
    auto with = [&](std::optional<ReceiverPairingInfo> pairing, uint16_t productID, bool known) {
        auto identity = base;
        identity.receiverPairingInfo = std::move(pairing);
        identity.targetProductID = productID;
        identity.targetProductIDIsKnown = known;
        return identity;
    };
    // A record naming product 0xB034 and the name "MX Master 3S". Refining an identity with an
    // unknown product takes both, plus the database descriptor for 0xB034, as `refined` below
    // shows.
    const ReceiverPairingInfo mx{2, 0xB034, "MX Master 3S", 2, "12AB00FF", 8};
    auto refined = with(mx, 0xB034, true);
    refined.displayName = "MX Master 3S";
    refined.descriptor = DeviceDatabase::descriptor(0xB034);
    // The same record with its name reset: the product is still learnt, but the display name stays
    // the base's "Paired Logitech device".
    auto unnamed = mx;
    unnamed.name.reset();
    auto refinedUnnamed = refined;
    refinedUnnamed.receiverPairingInfo = unnamed;
    refinedUnnamed.displayName = "Paired Logitech device";
    // A record whose product id is the receiver's own 0xC52B. The expected rows show it teaches
    // nothing, whether the target product is known or not.
    const ReceiverPairingInfo receiverPID{2, 0xC52B, "Receiver", 2, "12AB00FF", 8};

    const struct {
        const char* name;
        AdoptedDeviceIdentity identity;
        AdoptedDeviceIdentity expected;
    } cases[] = {
        {"no pairing record", with(std::nullopt, 0, false), with(std::nullopt, 0, false)},
        {"unknown product learnt from the record", with(mx, 0, false), refined},
        {"record without a name keeps the name", with(unnamed, 0, false), refinedUnnamed},
        {"already known", with(mx, 0xB034, true), with(mx, 0xB034, true)},
        {"record names a receiver, product unknown", with(receiverPID, 0, false), with(receiverPID, 0, false)},
        {"record names a receiver, product known", with(receiverPID, 0x4082, true), with(receiverPID, 0x4082, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gives the whole expected identity, so any field the refinement changes
        // unexpectedly fails the comparison.
        EXPECT_EQ(DeviceRuntime::refinedReceiverTargetIdentity(c.identity), c.expected);
    }
    // A known product id other than the record's gives way to the record's.
    const auto corrected = DeviceRuntime::refinedReceiverTargetIdentity(with(mx, 0x4082, true));
    EXPECT_EQ(corrected.targetProductID, 0xB034);
    EXPECT_EQ(corrected.displayName, std::optional<std::string>("MX Master 3S"));
}

// The HID system under the runtime, counting the opens and closes of each device --------------

class CountingHIDSystemDevice final : public HIDSystemDevice {
public:
    // Wraps a system device and forwards every call unchanged; only open and close also bump a
    // counter, so tests can check that each open was matched by a close.
    explicit CountingHIDSystemDevice(std::shared_ptr<HIDSystemDevice> inner) : inner_(std::move(inner)) {}
    std::optional<HIDPropertyValue> property(std::string_view key) const override { return inner_->property(key); }
    IOResult open() override {
        ++opens;
        return inner_->open();
    }
    IOReturn close() override {
        ++closes;
        return inner_->close();
    }
    IOResult setOutputReport(std::span<const uint8_t> report) override { return inner_->setOutputReport(report); }
    void registerInputReportCallback(std::size_t size, InputReportCallback callback) override {
        inner_->registerInputReportCallback(size, std::move(callback));
    }
    void schedule(HIDRunLoop& loop) override { inner_->schedule(loop); }
    void unschedule(HIDRunLoop& loop) override { inner_->unschedule(loop); }

    // Atomic because the counters may be bumped on the HID thread while the test thread reads them
    // with load().
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    const std::shared_ptr<HIDSystemDevice>& inner() const { return inner_; }

private:
    std::shared_ptr<HIDSystemDevice> inner_;
};

// One wrapper per device object, shared by every manager, so references stay equal.
class CountingHIDSystem final : public HIDSystemProviding {
public:
    // Holds a reference to the inner system, which must outlive this object; every manager it
    // creates reports devices through wrap().
    explicit CountingHIDSystem(HIDSystemProviding& inner) : inner_(inner) {}

    std::shared_ptr<HIDSystemManager> createManager() override {
        // Each manager gets *this, so wrappers come from one shared table whichever manager saw
        // the device first.
        return std::make_shared<Manager>(inner_.createManager(), *this);
    }

    // Null passes through as null. Under the mutex the wrapper is looked up by the device's
    // address and created on first sight, so every later sighting returns the same wrapper and the
    // same counters. The device is also kept in keep_, so the address stays owned while it is a
    // key.
    std::shared_ptr<CountingHIDSystemDevice> wrap(const std::shared_ptr<HIDSystemDevice>& device) {
        if (!device) return nullptr;
        std::lock_guard lock(mutex_);
        auto& wrapper = wrappers_[device.get()];
        if (!wrapper) wrapper = std::make_shared<CountingHIDSystemDevice>(device);
        keep_[device.get()] = device;
        return wrapper;
    }
    // The wrapper of the device whose system object carries `ref`.
    static CountingHIDSystemDevice& counts(const HIDDeviceRef& ref) {
        // dynamic_cast to a reference throws std::bad_cast if the ref's underlying object is not
        // one of these wrappers, e.g. if it came from a manager that was not created over this
        // system.
        return dynamic_cast<CountingHIDSystemDevice&>(*ref.underlying());
    }

private:
    // Forwards to the inner manager, but replaces every device it hands out, through callbacks or
    // copyDevices, with the shared wrapper, so the runtime only ever holds wrappers.
    class Manager final : public HIDSystemManager {
    public:
        Manager(std::shared_ptr<HIDSystemManager> inner, CountingHIDSystem& system)
            : inner_(std::move(inner)),
              system_(system) {}
        void setDeviceMatching(const HIDMatchingDictionary& d) override { inner_->setDeviceMatching(d); }
        void setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& d) override {
            inner_->setDeviceMatchingMultiple(d);
        }
        void registerDeviceMatchingCallback(DeviceCallback callback) override {
            // The matching and removal callbacks are wrapped so the runtime's arrivals and
            // removals name the same wrapper that copyDevices returns.
            inner_->registerDeviceMatchingCallback(wrapCallback(std::move(callback)));
        }
        void registerDeviceRemovalCallback(DeviceCallback callback) override {
            inner_->registerDeviceRemovalCallback(wrapCallback(std::move(callback)));
        }
        void schedule(HIDRunLoop& loop) override { inner_->schedule(loop); }
        void unschedule(HIDRunLoop& loop) override { inner_->unschedule(loop); }
        IOResult open() override { return inner_->open(); }
        IOReturn close() override { return inner_->close(); }
        std::vector<std::shared_ptr<HIDSystemDevice>> copyDevices() override {
            std::vector<std::shared_ptr<HIDSystemDevice>> devices;
            // Each device is wrapped on the way out, so currentDevices in refOf sees wrappers that
            // counts() can cast.
            for (const auto& device : inner_->copyDevices()) devices.push_back(system_.wrap(device));
            return devices;
        }

    private:
        DeviceCallback wrapCallback(DeviceCallback callback) {
            // An empty callback stays empty, so the inner manager sees the same "no callback" it
            // would have been given. The lambda captures this, so the manager must outlive any
            // callback it registered.
            if (!callback) return callback;
            return [this, callback = std::move(callback)](IOReturn result,
                                                          const std::shared_ptr<HIDSystemDevice>& device) {
                callback(result, system_.wrap(device));
            };
        }
        std::shared_ptr<HIDSystemManager> inner_;
        CountingHIDSystem& system_;
    };

    HIDSystemProviding& inner_;
    std::mutex mutex_;
    // Both maps are keyed by the inner device's address; wrappers_ gives each device a single
    // wrapper, and keep_ also holds the device itself.
    std::map<const HIDSystemDevice*, std::shared_ptr<CountingHIDSystemDevice>> wrappers_;
    std::map<const HIDSystemDevice*, std::shared_ptr<HIDSystemDevice>> keep_;
};

// A monitored runtime over the counting system, with helpers to find node ids and to hold the
// loop at a reply that the virtual clock delays.
struct SelectionHarness : MonitoringHarness {
    // Declared after the base, so platform already exists when the counting system is built over
    // platform.system.
    CountingHIDSystem counting{platform.system};

    SelectionHarness() {
        // The base harness's manager is stopped first so it delivers no more events. A new manager
        // over the counting system replaces it, and a new runtime is made on it, so every device
        // the runtime opens is counted.
        platform.manager->stop();
        platform.manager = std::make_shared<HIDManager>(counting, platform.sharedClock);
        runtimePointer = &make();
    }

    // A mouse of the default profile with its own wireless product id, serial and battery.
    static std::shared_ptr<sim::SimulatedMouse> mouse(uint16_t wirelessProductID, uint8_t serialByte, uint8_t battery,
                                                      bool adjustableDPI = true) {
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        // Dropping feature 0x2201 removes adjustable DPI, which the tests use to make a mouse
        // score lower than one that has it.
        if (!adjustableDPI) profile = profile.withoutFeature(0x2201);
        profile.wirelessProductID = wirelessProductID;
        // Only the last serial byte varies, keeping each mouse's serial, and so its paired
        // identity, distinct.
        profile.serial = {0x10, 0x20, 0x30, serialByte};
        auto made = std::make_shared<sim::SimulatedMouse>(profile);
        // The state is copied, changed and set back: only the battery reading differs from the
        // default state.
        auto state = made->state();
        state.batteryPercent = battery;
        made->setState(state);
        return made;
    }
    std::shared_ptr<sim::SimulatedReceiver>
    plugReceiverWith(std::map<uint8_t, std::shared_ptr<sim::SimulatedMouse>> mice, uint64_t locationID) {
        auto receiver =
            sim::SimulatedReceiver::make(platform.clock, sim::SimulatedReceiver::Family::unifying, locationID);
        // Mice are paired before the receiver is plugged, so its arrival already lists every slot.
        for (auto& [slot, mouse] : mice) receiver->pair(slot, mouse);
        platform.bus.plug(receiver);
        return receiver;
    }
    void startAndSettle() {
        // Waits for a target, lets the arrivals settle, then waits for capability hydration so
        // readings such as the battery are in before a test reads them.
        startMonitoring();
        runUntil([&] { return Peer::target(rt()).isConnected; });
        settle();
        platform.run(rt().waitForCapabilityHydration(), anyDeadline);
    }

    HIDDeviceRef refOf(const std::shared_ptr<sim::SimulatedReceiver>& receiver) {
        for (const auto& current : platform.manager->currentDevices()) {
            // Unwraps each current device to reach its simulated system device and compares that
            // device's endpoint with the receiver; a receiver that is not connected throws
            // std::logic_error.
            const auto& inner = CountingHIDSystem::counts(current.device).inner();
            const auto* simulated = dynamic_cast<const SimulatedHIDSystemDevice*>(inner.get());
            if (simulated && simulated->endpoint() == receiver) return current.device;
        }
        throw std::logic_error("the receiver is not connected");
    }
    // The node id the inventory lists for a slot of a receiver.
    std::string nodeID(const HIDDeviceRef& receiver, uint8_t slot) {
        // at() throws std::out_of_range if the inventory has no entry for that transport or slot,
        // so a test using a slot that was never listed fails loudly.
        const auto& targets = Peer::receiverInventory(rt()).targetsByTransportID();
        return targets.at(transportRuntimeID(receiver)).at(slot).id;
    }

    // Runs what can run without moving the virtual clock: a delayed reply stays on its way.
    void runWithoutTime() {
        // restart() is needed because an io_context that ran out of work stays stopped until it is
        // restarted. The loop ends at the first poll that ran no handler; the turn cap bounds a
        // loop that keeps finding work.
        for (int turn = 0; turn < 100000; ++turn) {
            platform.syncHIDThread();
            platform.io.restart();
            if (platform.io.poll() == 0) return;
        }
    }
    Outcome select(const std::string& id) {
        // outcomeOf turns a thrown device error into its kind and text, and success into passed,
        // so refusals can be compared without try blocks.
        return outcomeOf([&] { platform.run(rt().selectTarget(id), anyDeadline); });
    }
};

// Ids the grammar refuses, a direct id, no active target and a runtime that quits: nothing is sent.
TEST(DeviceRuntimeTargetSelectionTest, RefusesBeforeAnyIO) {
    SelectionHarness h;
    auto first = SelectionHarness::mouse(0x4082, 1, 60);
    auto third = SelectionHarness::mouse(0x408A, 3, 30);
    const uint64_t location = 0x14100000;
    auto receiverEndpoint = h.plugReceiverWith({{1, first}, {3, third}}, location);
    h.startAndSettle();
    const auto valid = h.nodeID(h.refOf(receiverEndpoint), 3);
    // Keeps everything up to and including the last ':', so each refused id below differs from the
    // valid one in its location only.
    const auto prefix = valid.substr(0, valid.rfind(':') + 1);
    // Requests reaching either mouse: an unchanged sum shows the selection was refused before any
    // I/O.
    auto requests = [&] { return first->requestCount() + third->requestCount(); };

    const struct {
        const char* name;
        std::string id;
    } refused[] = {
        {"slot 0", prefix + "slot0"},          {"slot 7", prefix + "slot7"},
        {"direct", prefix + "direct"},         {"slot without a number", prefix + "slot"},
        {"no target prefix", valid.substr(7)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto before = requests();
        const auto outcome = h.select(c.id);
        // Every grammar refusal reports the same kind and text as a slot with no device.
        EXPECT_EQ(outcome.kind, Kind::noDeviceFound);
        EXPECT_EQ(outcome.text, "No paired device found on receiver");
        EXPECT_EQ(requests(), before);
        EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 1);
    }

    // Quitting: refused with its own error, still before any I/O.
    h.platform.run(h.rt().restoreDivertedButtonsForTermination(), anyDeadline);
    const auto before = requests();
    EXPECT_EQ(h.select(valid).kind, Kind::shuttingDown);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 1);
}

// The graph lists a Bluetooth mouse under a "direct" id, but a selection moves between receiver
// slots only: the mouse's own node is refused before any I/O and the mouse stays the target.
TEST(DeviceRuntimeTargetSelectionTest, RefusesTheNodeOfADirectlyConnectedMouse) {
    SelectionHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault());
    h.plugBluetoothMouse(mouse);
    h.startAndSettle();
    // The graph names the active Bluetooth mouse by a ":direct" id, which the grammar above
    // refuses as a receiver slot.
    const auto graph = h.run(h.rt().deviceInventorySnapshot()).graph.value();
    ASSERT_TRUE(graph.activeTargetID);
    const auto id = *graph.activeTargetID;
    ASSERT_TRUE(id.ends_with(":direct")) << id;
    const auto handle = Peer::deviceHandle(h.rt());
    const auto generation = Peer::discoveryGeneration(h.rt());
    const auto session = Peer::targetSessionGeneration(h.rt());
    const auto requests = mouse->requestCount();

    // The handle, the discovery and session generations and the mouse's request count are all
    // compared after the refusal to show that nothing moved.
    const auto outcome = h.select(id);

    EXPECT_EQ(outcome.kind, Kind::noDeviceFound);
    EXPECT_EQ(outcome.text, "No paired device found on receiver");
    EXPECT_EQ(mouse->requestCount(), requests);
    EXPECT_EQ(Peer::deviceHandle(h.rt()), handle);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session);
    EXPECT_EQ(h.rt().activeGraphTargetID(), id);
}

TEST(DeviceRuntimeTargetSelectionTest, RefusesWithoutAnActiveTarget) {
    SelectionHarness h;
    // Monitoring never started, so there is no active target to move from and the id is refused as
    // noDeviceFound.
    EXPECT_EQ(h.select("target:0x4082:slot2").kind, Kind::noDeviceFound);
}

// Two mice on one receiver: each switch reuses the receiver's handle, returns with the selected
// mouse's reading in, and the writes that follow reach the selected mouse only.
TEST(DeviceRuntimeTargetSelectionTest, SwitchesBetweenSlotsOfTheActiveReceiver) {
    SelectionHarness h;
    auto first = SelectionHarness::mouse(0x4082, 1, 60);
    auto third = SelectionHarness::mouse(0x408A, 3, 30);
    const uint64_t location = 0x14100000;
    auto receiverEndpoint = h.plugReceiverWith({{1, first}, {3, third}}, location);
    h.startAndSettle();
    const auto receiver = h.refOf(receiverEndpoint);
    ASSERT_EQ(Peer::target(h.rt()).deviceIndex, 1);
    const auto handle = Peer::deviceHandle(h.rt());
    // Counts on the receiver's wrapper taken before the switches; they must be equal at the end,
    // as the same handle is reused.
    const auto opens = CountingHIDSystem::counts(receiver).opens.load();
    const auto closes = CountingHIDSystem::counts(receiver).closes.load();

    const struct {
        uint8_t slot;
        std::shared_ptr<sim::SimulatedMouse> selected;
        std::shared_ptr<sim::SimulatedMouse> other;
        int64_t battery;
        int dpi;
    } steps[] = {{3, third, first, 30, 2400}, {1, first, third, 60, 1800}};
    for (const auto& step : steps) {
        SCOPED_TRACE("slot " + std::to_string(step.slot));
        const auto generation = Peer::discoveryGeneration(h.rt());
        const auto session = Peer::targetSessionGeneration(h.rt());
        const auto otherDPI = step.other->state().dpi;
        const auto outcome = h.select(h.nodeID(receiver, step.slot));
        ASSERT_TRUE(outcome.passed) << outcome.text;

        EXPECT_EQ(Peer::target(h.rt()).deviceIndex, step.slot);
        EXPECT_EQ(Peer::deviceHandle(h.rt()), handle);
        // Each switch moves the discovery generation and the target session by exactly one. The
        // mutation epoch is expected to equal the new discovery generation.
        EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation + 1);
        EXPECT_EQ(Peer::mutationEpoch(h.rt()), generation + 1);
        EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session + 1);
        // The core hydration stage ran before the call returned.
        EXPECT_EQ(h.run(h.rt().telemetrySnapshot()).batteryPercent, step.battery);

        h.platform.run(h.rt().setDPI(step.dpi), anyDeadline);
        // The write went to the selected slot only; the other mouse keeps the DPI it had before
        // the step.
        EXPECT_EQ(step.selected->state().dpi, step.dpi);
        EXPECT_EQ(step.other->state().dpi, otherDPI);
    }
    // Nothing was opened or closed for the switches.
    EXPECT_EQ(CountingHIDSystem::counts(receiver).opens.load(), opens);
    EXPECT_EQ(CountingHIDSystem::counts(receiver).closes.load(), closes);
}

// The slot now holds another mouse than the node was listed for: nothing is committed.
TEST(DeviceRuntimeTargetSelectionTest, RefusesANodeWhoseSlotWasRepaired) {
    SelectionHarness h;
    auto first = SelectionHarness::mouse(0x4082, 1, 60);
    auto third = SelectionHarness::mouse(0x408A, 3, 30);
    const uint64_t location = 0x14100000;
    auto receiverEndpoint = h.plugReceiverWith({{1, first}, {3, third}}, location);
    auto& receiver = receiverEndpoint;
    h.startAndSettle();
    const auto id = h.nodeID(h.refOf(receiverEndpoint), 3);
    // The pairing record of slot 3 is copied and given another serial, so the slot's paired
    // identity no longer matches the id listed before.
    auto record = *receiver->pairingRecord(3);
    record.serial = {0x99, 0x99, 0x99, 0x99};
    receiver->setPairingRecord(3, record);
    const auto generation = Peer::discoveryGeneration(h.rt());
    const auto handle = Peer::deviceHandle(h.rt());

    // The refusal commits nothing: slot 1 stays the target on the same handle and generation, and
    // writes still reach the first mouse.
    EXPECT_EQ(h.select(id).kind, Kind::noDeviceFound);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 1);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
    EXPECT_EQ(Peer::deviceHandle(h.rt()), handle);
    h.platform.run(h.rt().setDPI(2000), anyDeadline);
    EXPECT_EQ(first->state().dpi, 2000);
}

// A slot of a second receiver: opened for the selection, and closed again on every failure
// while the active receiver stays open, active and usable.
TEST(DeviceRuntimeTargetSelectionTest, ClosesASecondReceiverOnEveryFailure) {
    using Receiver = std::shared_ptr<sim::SimulatedReceiver>;
    const struct {
        const char* name;
        std::function<void(const Receiver&)> arrange;
    } cases[] = {
        {"slot no longer paired", [](const Receiver& r) { r->unpair(3); }},
        {"slot repaired with another mouse",
         [](const Receiver& r) {
             // A record copy with a new serial stands for another mouse paired into slot 3 since
             // the node id was listed.
             auto record = *r->pairingRecord(3);
             record.serial = {0x99, 0x99, 0x99, 0x99};
             r->setPairingRecord(3, record);
         }},
        {"mouse switched off", [](const Receiver& r) { r->mouse(3)->setOnline(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionHarness h;
        auto active = SelectionHarness::mouse(0x4082, 1, 60);
        // Without adjustable DPI it scores lower: the first receiver's mouse stays adopted.
        auto second = SelectionHarness::mouse(0x408A, 3, 30, false);
        auto activeReceiver = h.plugReceiverWith({{2, active}}, 0x14100000);
        auto secondReceiver = h.plugReceiverWith({{3, second}}, 0x14200000);
        h.startAndSettle();
        const auto activeRef = h.refOf(activeReceiver);
        const auto secondRef = h.refOf(secondReceiver);
        ASSERT_EQ(Peer::target(h.rt()).activeDeviceRef, std::optional<HIDDeviceRef>(activeRef));
        const auto id = h.nodeID(secondRef, 3);
        auto& secondCounts = CountingHIDSystem::counts(secondRef);
        // The second receiver is not held open before the selection: every open it had so far was
        // closed.
        ASSERT_EQ(secondCounts.opens.load(), secondCounts.closes.load());
        const auto secondOpens = secondCounts.opens.load();
        const auto activeCloses = CountingHIDSystem::counts(activeRef).closes.load();
        const auto handle = Peer::deviceHandle(h.rt());
        const auto generation = Peer::discoveryGeneration(h.rt());
        // The change is made after the node id was read, and runWithoutTime lets its events be
        // handled, so the selection meets the new receiver state.
        c.arrange(secondReceiver);
        h.runWithoutTime();

        EXPECT_EQ(h.select(id).kind, Kind::noDeviceFound);
        // Exactly one open for the selection, and the equal close count shows it was closed again;
        // the active receiver saw no close.
        EXPECT_EQ(secondCounts.opens.load(), secondOpens + 1);
        EXPECT_EQ(secondCounts.closes.load(), secondCounts.opens.load());
        EXPECT_EQ(CountingHIDSystem::counts(activeRef).closes.load(), activeCloses);
        EXPECT_EQ(Peer::deviceHandle(h.rt()), handle);
        EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
        EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
        h.platform.run(h.rt().setDPI(2000), anyDeadline);
        EXPECT_EQ(active->state().dpi, 2000);
    }
}

// A slot of a second receiver that answers: the selection moves there and closes the receiver
// it left.
TEST(DeviceRuntimeTargetSelectionTest, MovesToASecondReceiver) {
    SelectionHarness h;
    auto active = SelectionHarness::mouse(0x4082, 1, 60);
    auto second = SelectionHarness::mouse(0x408A, 3, 30, false);
    auto activeReceiver = h.plugReceiverWith({{2, active}}, 0x14100000);
    auto secondReceiver = h.plugReceiverWith({{3, second}}, 0x14200000);
    h.startAndSettle();
    const auto activeRef = h.refOf(activeReceiver);
    const auto secondRef = h.refOf(secondReceiver);
    // Closes of the active receiver before the move; the move is expected to add exactly one, when
    // the selection leaves it.
    const auto activeCloses = CountingHIDSystem::counts(activeRef).closes.load();

    const auto outcome = h.select(h.nodeID(secondRef, 3));
    ASSERT_TRUE(outcome.passed) << outcome.text;
    EXPECT_EQ(Peer::target(h.rt()).activeDeviceRef, std::optional<HIDDeviceRef>(secondRef));
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 3);
    EXPECT_EQ(CountingHIDSystem::counts(activeRef).closes.load(), activeCloses + 1);
    // The battery reading of 30 is the second receiver's mouse, so hydration ran on the new
    // target.
    EXPECT_EQ(h.run(h.rt().telemetrySnapshot()).batteryPercent, 30);
}

// A mouse left behind by a target switch gets back what the program diverted on it, through its
// receiver as it can be reached then; quitting hands back the new target's.
TEST(DeviceRuntimeTargetSelectionTest, ASwitchHandsBackTheControlsOfTheTargetLeftBehind) {
    for (const bool sameReceiver : {true, false}) {
        SCOPED_TRACE(sameReceiver ? "another slot of the receiver" : "a slot of a second receiver");
        SelectionHarness h;
        auto first = SelectionHarness::mouse(0x4082, 1, 60);
        auto other = SelectionHarness::mouse(0x408A, 3, 30, false);
        std::shared_ptr<sim::SimulatedReceiver> firstReceiver;
        std::shared_ptr<sim::SimulatedReceiver> otherReceiver;
        if (sameReceiver) {
            // In the same-receiver case both names point at one receiver, so firstRef below counts
            // that single receiver.
            firstReceiver = otherReceiver = h.plugReceiverWith({{2, first}, {3, other}}, 0x14100000);
        } else {
            firstReceiver = h.plugReceiverWith({{2, first}}, 0x14100000);
            otherReceiver = h.plugReceiverWith({{3, other}}, 0x14200000);
        }
        h.startAndSettle();
        ASSERT_EQ(Peer::target(h.rt()).deviceIndex, 2);
        const auto firstRef = h.refOf(firstReceiver);
        // Diverts control 0x53 on the current target, slot 2; the assertion shows the mouse really
        // reports it diverted.
        h.run(h.rt().setButtonRemap(0x53, std::nullopt, true));
        ASSERT_TRUE(first->state().controls[0x53].diverted);
        const auto opens = CountingHIDSystem::counts(firstRef).opens.load();
        const auto closes = CountingHIDSystem::counts(firstRef).closes.load();

        ASSERT_TRUE(h.select(h.nodeID(h.refOf(otherReceiver), 3)).passed);
        // The hydration wait gives the restore on the mouse left behind time to finish before its
        // control is checked.
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
        EXPECT_FALSE(first->state().controls[0x53].diverted) << "the mouse left behind reports normally again";
        // A receiver opened for the restore is closed again (the switch closed the first one's own).
        EXPECT_EQ(CountingHIDSystem::counts(firstRef).opens.load() - opens + (sameReceiver ? 0 : 1),
                  CountingHIDSystem::counts(firstRef).closes.load() - closes);
        h.run(h.rt().setButtonRemap(0x56, std::nullopt, true));
        ASSERT_TRUE(other->state().controls[0x56].diverted);

        // The termination restore hands back the new target's control 0x56, while the one left
        // behind stays restored.
        h.run(h.rt().restoreDivertedButtonsForTermination());
        EXPECT_FALSE(other->state().controls[0x56].diverted);
        EXPECT_FALSE(first->state().controls[0x53].diverted);
    }
}

// The active receiver is unplugged while the selection waits for a reply held by latency: the
// next checkpoint reports the selection superseded.
TEST(DeviceRuntimeTargetSelectionTest, ADisconnectWhileWaitingSupersedesTheSelection) {
    const struct {
        const char* name;
        bool secondReceiver; // the slot of a second receiver (held in its slot probe), else of the active one
    } cases[] = {{"slot probe of a second receiver", true}, {"feature discovery on the active receiver", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionHarness h;
        auto active = SelectionHarness::mouse(0x4082, 1, 60);
        auto other = SelectionHarness::mouse(0x408A, 3, 30, false);
        std::shared_ptr<sim::SimulatedReceiver> activeReceiver;
        std::string id;
        if (c.secondReceiver) {
            activeReceiver = h.plugReceiverWith({{2, active}}, 0x14100000);
            auto second = h.plugReceiverWith({{3, other}}, 0x14200000);
            h.startAndSettle();
            id = h.nodeID(h.refOf(second), 3);
            // Latency on the second receiver holds the selection in its slot probe; in the other
            // case the mouse's latency holds it in feature discovery on the active receiver.
            second->setLatency(50ms);
        } else {
            activeReceiver = h.plugReceiverWith({{2, active}, {3, other}}, 0x14100000);
            h.startAndSettle();
            id = h.nodeID(h.refOf(activeReceiver), 3);
            other->setLatency(50ms);
        }
        ASSERT_EQ(Peer::target(h.rt()).deviceIndex, 2);

        auto selection = spawnTask(h.platform.io.get_executor(), h.rt().selectTarget(id));
        // Runs without moving the clock, so the selection sits at the held reply; the assertion
        // checks that it has not finished.
        h.runWithoutTime();
        ASSERT_FALSE(selection.isFinished());
        // Unplugging the active receiver while the reply is held makes the selection's next
        // checkpoint see a changed target.
        h.platform.bus.unplug(activeReceiver);
        h.runUntil([&] { return selection.isFinished(); });

        // value() rethrows the task's error inside platform.run, so outcomeOf can report its kind
        // and text.
        const auto outcome = outcomeOf([&] { h.platform.run(selection.value()); });
        EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
        EXPECT_EQ(outcome.text, "The active device or operation changed before completion");
    }
}

// A caller cancelled while the selection waits for the mouse: the next checkpoint reports the
// selection superseded, and the active target is kept.
TEST(DeviceRuntimeTargetSelectionTest, ACancelledSelectionIsSuperseded) {
    SelectionHarness h;
    auto first = SelectionHarness::mouse(0x4082, 1, 60);
    auto third = SelectionHarness::mouse(0x408A, 3, 30);
    auto receiver = h.plugReceiverWith({{1, first}, {3, third}}, 0x14100000);
    h.startAndSettle();
    const auto id = h.nodeID(h.refOf(receiver), 3);
    const auto generation = Peer::discoveryGeneration(h.rt());
    // Latency on the third mouse holds the selection at a reply before it commits, so the cancel
    // below lands before the switch.
    third->setLatency(50ms);

    auto selection = spawnTask(h.platform.io.get_executor(), h.rt().selectTarget(id));
    h.runWithoutTime();
    ASSERT_FALSE(selection.isFinished());
    // A cancel before the commit is reported as operationSuperseded, not as a cancellation, and
    // slot 1 stays the target with the generation unchanged.
    selection.cancel();
    h.runUntil([&] { return selection.isFinished(); });

    const auto outcome = outcomeOf([&] { h.platform.run(selection.value()); });
    EXPECT_EQ(outcome.kind, Kind::operationSuperseded);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 1);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
}

// A caller that stops waiting after the commit leaves the core hydration stage running to its end.
TEST(DeviceRuntimeTargetSelectionTest, ACancelledCallerLeavesTheHydrationRunning) {
    SelectionHarness h;
    auto first = SelectionHarness::mouse(0x4082, 1, 60);
    auto third = SelectionHarness::mouse(0x408A, 3, 30);
    const uint64_t location = 0x14100000;
    auto receiverEndpoint = h.plugReceiverWith({{1, first}, {3, third}}, location);
    h.startAndSettle();
    const auto id = h.nodeID(h.refOf(receiverEndpoint), 3);
    third->setLatency(50ms);

    auto selection = spawnTask(h.platform.io.get_executor(), h.rt().selectTarget(id));
    // Waiting for slot 3 to become the target lets the selection commit, while the hydration
    // replies are still held by the mouse's latency.
    h.runUntil([&] { return Peer::target(h.rt()).deviceIndex == 3; });
    ASSERT_FALSE(selection.isFinished());
    selection.cancel();
    h.runUntil([&] { return selection.isFinished(); });
    // Cancelled after the commit, the caller gets CancellationError rather than
    // operationSuperseded.
    EXPECT_THROW(h.platform.run(selection.value()), CancellationError);

    // The hydration continues after the caller is gone: it ends with the third mouse's battery of
    // 30, and slot 3 stays the target.
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    const auto snapshot = h.run(h.rt().telemetrySnapshot());
    EXPECT_EQ(snapshot.batteryPercent, 30);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 3);
}

} // namespace
} // namespace korvel::device_runtime_target_selection_test

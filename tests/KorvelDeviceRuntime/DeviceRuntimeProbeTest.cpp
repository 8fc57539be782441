/*
 * Checks how the runtime probes HID++ targets and admits them. It covers the Bluetooth
 * device-index probe, when a feature discovery counts as authoritative, quick and full feature
 * probes, and which newly seen devices are admitted and what runtime error that leaves. It also
 * covers a receiver slot's identity, name normalization, and applying a paired device's resolved
 * name. Each test builds a runtime with `RuntimeHarness`, scripts device answers through
 * `ScriptedHIDDeviceHandle`, reaches private state through `DeviceRuntimeTestPeer`, and takes
 * operation results through `h.run`. The paired-name tests share `PairedNameFixture`, which builds
 * a name request first and applies a read name to it afterwards.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hidpp/DeviceDatabase.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::device_runtime_probe_test {
namespace {

using testing::longReport;
using testing::RuntimeHarness;
using testing::ScriptedHIDDeviceHandle;

// Each case scripts one entry per request, in order. The expected `asked` list holds the device
// index of every request sent. "answers at FF" proves the probe stops after the first answer. The
// later cases prove it falls back to 0x01 exactly once. A reply carrying index 0x02 is not taken
// as the 0x01 request's answer, so the result stays empty.
TEST(DeviceRuntimeProbe, BluetoothIndexIsTriedAtFFThen01) {
    struct Case {
        std::string name;
        // An empty optional makes that request go unanswered instead of scripting a reply.
        std::vector<std::optional<HIDReport>> replies; // none: time-out
        // The indexes the probe result should report as answering.
        std::vector<uint8_t> indexes;
        // The device index of each request, in the order sent.
        std::vector<uint8_t> asked;
    };
    const std::vector<Case> cases = {
        {"answers at FF", {longReport({0x11, 0xFF, 0x00, 0x01, 0x05})}, {0xFF}, {0xFF}},
        {"answers at 01 only", {std::nullopt, longReport({0x11, 0x01, 0x00, 0x01, 0x05})}, {0x01}, {0xFF, 0x01}},
        {"a reply from another index does not count",
         {std::nullopt, longReport({0x11, 0x02, 0x00, 0x01, 0x05})},
         {},
         {0xFF, 0x01}},
        {"silent", {std::nullopt, std::nullopt}, {}, {0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps one case's requests and state out of the next.
        RuntimeHarness h;
        auto& runtime = h.make();
        auto device = std::make_shared<ScriptedHIDDeviceHandle>();
        for (const auto& reply : c.replies) {
            if (reply) {
                device->reply(*reply);
            } else {
                device->timeOut();
            }
        }
        // The scripted handle is wrapped by `makeGatedHandle` with the id "hid:1", and the probe
        // runs on the wrapper.
        const auto result = h.run(runtime.probeBluetoothTarget(runtime.makeGatedHandle(device, "hid:1")));
        EXPECT_EQ(result, TargetProbeResult::bluetooth(c.indexes));
        std::vector<uint8_t> asked;
        for (const auto& request : device->requests()) {
            // Byte 1 of a long report is the device index the request was addressed to.
            asked.push_back(request.report.at(1));
            // Every probe request waits one second for its answer.
            EXPECT_EQ(request.timeout, std::optional<Duration>(std::chrono::seconds(1)));
        }
        EXPECT_EQ(asked, c.asked);
        // The Bluetooth probe of a device that is not a receiver is the same.
        EXPECT_EQ(DeviceRuntime::preferredSlotSnapshots(result), c.indexes);
    }
}

// The cache is the same in every case but the last, and only the diagnostics' state text differs.
// A discovery is authoritative only when its state reads as a full enumeration
// ("enumerated-12-features"). Partial runs, missed root or count reads and skipped known features
// keep the cache but mark it not authoritative. An empty cache yields no features at all and logs
// why.
TEST(DeviceRuntimeProbe, OnlyAFullEnumerationIsAuthoritative) {
    struct Case {
        std::string featureSetState;
        std::map<uint16_t, uint8_t> cache;
        DeviceFeatureProbeResult expected;
    };
    // Feature id to feature index, with the root feature 0x0000 at index 0.
    const std::map<uint16_t, uint8_t> cache = {{0x0000, 0}, {0x0001, 1}, {0x2201, 7}};
    const std::vector<Case> cases = {
        {"enumerated-12-features", cache, {cache, true}},
        {"partially-enumerated-3-of-12-features", cache, {cache, false}},
        {"root-get-feature-missed", cache, {cache, false}},
        {"count-missed", cache, {cache, false}},
        {"skipped-known-features", cache, {cache, false}},
        {"enumerated-0-features", {}, {std::nullopt, false}},
    };
    RuntimeHarness h;
    auto& runtime = h.make();
    // The sink exists before the loop, so it captures the line the empty case logs; the check runs
    // after the loop.
    CapturingLogSink log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.featureSetState);
        // Only the third diagnostics field, the state text, varies between cases.
        FeatureDiscoveryResult discovered{c.cache, FeatureDiscoveryDiagnostics{0, {}, c.featureSetState}};
        // The product id 0xB034 passed here is the one the expected log line names.
        EXPECT_EQ(runtime.evaluateProbeResult(discovered, 0xB034, 0xFF), c.expected);
    }
    EXPECT_TRUE(log.contains(LogLevel::info, "DeviceRuntime", "Device PID=0xB034 reported 0 features - not adopting"));
}

// Both probes get no answer to any request, so neither finds features; what differs is what they
// send. With `false` the runtime asks only for the features the descriptor lists (0x2201 here), at
// one second each. With `true` it enumerates the feature table at two seconds each.
TEST(DeviceRuntimeProbe, KnownFeaturesAreProbedOnlyWhenNotExhaustive) {
    RuntimeHarness h;
    auto& runtime = h.make();
    auto device = std::make_shared<ScriptedHIDDeviceHandle>();
    // Leaves every request unanswered, so the test measures only what each probe sends.
    device->timeOutEverything();
    const DeviceDescriptor descriptor{"Mouse", ConnectionType::bluetooth, {0x2201}};

    const auto quick = h.run(runtime.probeDevice(device, 0xB034, 0xFF, descriptor, false));
    EXPECT_FALSE(quick.features);
    ASSERT_FALSE(device->requests().empty());
    // Requests accumulate on the one handle, so everything from this count on belongs to the
    // second probe.
    const auto quickRequests = device->requests().size();
    for (const auto& request : device->requests()) {
        EXPECT_EQ(request.timeout, std::optional<Duration>(std::chrono::seconds(1)));
    }

    const auto full = h.run(runtime.probeDevice(device, 0, 2, descriptor, true));
    EXPECT_FALSE(full.features);
    // Compares the second probe's share of the request log with the whole count of the first
    // probe.
    ASSERT_GT(device->requests().size() - quickRequests, quickRequests); // the whole list, not one feature
    for (std::size_t i = quickRequests; i < device->requests().size(); ++i) {
        EXPECT_EQ(device->requests()[i].timeout, std::optional<Duration>(std::chrono::seconds(2)));
    }
}

// Each case builds a fresh runtime with the given HID access answer. It checks whether
// `shouldProbeHIDPP` admits the device and which runtime error the telemetry snapshot then shows.
// A receiver product id is admitted whatever its properties and access. The Bluetooth mouse is
// admitted only with granted access over a Bluetooth transport. Denied or unknown access leaves a
// message starting with `bluetoothText`, but no message when another target is already connected.
TEST(DeviceRuntimeProbe, AdmissionOfNewDevices) {
    // Vendor 0x046D, product 0xB034, the transport text, a primary usage pair, then every usage
    // pair, the last of them on page 0xFF43.
    const HIDDeviceProperties bluetoothMouse{
        0x046D, 0xB034, "Bluetooth Low Energy", HIDUsagePair{1, 2}, {HIDUsagePair{1, 2}, HIDUsagePair{0xFF43, 0x0202}}};
    // The same device over USB: the collections alone do not get it admitted.
    auto usbMouse = bluetoothMouse;
    usbMouse.transport = "USB";
    const std::string bluetoothText = "Korvel can see a Logitech mouse over Bluetooth (beta), but Linux only lets "
                                      "Korvel send it HID++ commands with device access. ";
    struct Case {
        std::string name;
        uint16_t productID;
        HIDDeviceProperties properties;
        HIDAccessChecking::HIDAccessType access;
        bool connected;
        bool admitted;
        std::optional<std::string> runtimeError;
    };
    using Access = HIDAccessChecking::HIDAccessType;
    const std::vector<Case> cases = {
        {"a receiver, whatever its collections", 0xC52B, {}, Access::denied, false, true, std::nullopt},
        {"Bluetooth, granted", 0xB034, bluetoothMouse, Access::granted, false, true, std::nullopt},
        {"Bluetooth, denied", 0xB034, bluetoothMouse, Access::denied, false, false,
         bluetoothText + RuntimeErrorMessages::inputMonitoringNotEnabled()},
        {"Bluetooth, unknown", 0xB034, bluetoothMouse, Access::unknown, false, false,
         bluetoothText + "Reconnect the mouse, then refresh."},
        {"Bluetooth, denied, another target connected", 0xB034, bluetoothMouse, Access::denied, true, false,
         std::nullopt},
        {"no Bluetooth HID++ collection", 0xB034, usbMouse, Access::granted, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeHarness h;
        // Only `hidAccess` varies between cases; the listen preflight is off in all of them.
        h.access->listenPreflight = false;
        h.access->hidAccess = c.access;
        auto& runtime = h.make();
        // Marks a target as already connected, which in the fifth case leaves the snapshot without
        // an error.
        DeviceRuntimeTestPeer::target(runtime).isConnected = c.connected;
        EXPECT_EQ(runtime.shouldProbeHIDPP(c.productID, c.properties), c.admitted);
        // No other operation runs between the admission check and this snapshot, so the error it
        // shows comes from that check.
        EXPECT_EQ(h.run(runtime.telemetrySnapshot()).runtimeError, c.runtimeError);
    }
}

// The product id is printed as four upper-case hex digits after "0x", so 0xB03a reads "0xB03A".
TEST(DeviceRuntimeProbe, BluetoothNoAnswerMessage) {
    EXPECT_EQ(DeviceRuntime::bluetoothNoAnswerMessage(0xB03a),
              "Korvel can see the Bluetooth mouse (PID 0xB03A), but it did not answer HID++ over Bluetooth (beta). "
              "Move the mouse to wake it and refresh, or connect it through a Logitech receiver.");
}

// One silent handle serves all three calls, so its request count shows whether a call read the
// receiver. Each call passes the handle, the receiver's product id 0xC52B, a name, the slot, the
// known pairing records and whether to reread. A record starts with its slot and carries a
// wireless product id and the serial.
TEST(DeviceRuntimeProbe, SlotIdentityMergesTheSlotRecord) {
    RuntimeHarness h;
    auto& runtime = h.make();
    auto silent = std::make_shared<ScriptedHIDDeviceHandle>();
    // Every read of a pairing record gets no answer, so any record in a result comes from the list
    // passed in.
    silent->timeOutEverything();
    const ReceiverPairingInfo slot1{1, 0x4082, "M720", 2, "1A2B3C4D", 8};
    const ReceiverPairingInfo slot3{3, 0x405E, "M705", 2, "0A0B0C0D", 8};

    // Slot 3 is not among the known pairings and its read fails: no record, the list as it was.
    const auto unread =
        h.run(runtime.resolveReceiverTargetIdentity({silent, 0xC52B, "Receiver", 3, std::vector{slot1}, false}));
    // The unknown slot 3 gets no record, since its read went unanswered.
    EXPECT_FALSE(unread.receiverPairingInfo);
    EXPECT_EQ(unread.receiverPairings, std::vector{slot1});
    // The unknown slot did cause a read attempt.
    EXPECT_FALSE(silent->requests().empty());
    // Without a record the target gets a generic name, stays receiver-backed, has no known product
    // id and keeps 0xC52B as its transport id.
    EXPECT_EQ(unread.displayName, "Paired Logitech device");
    EXPECT_EQ(unread.connectionType, "unifyingReceiver");
    EXPECT_TRUE(unread.isReceiverBackedTarget);
    EXPECT_FALSE(unread.targetProductIDIsKnown);
    EXPECT_EQ(unread.transportProductID, 0xC52B);

    // A known record is used without a read, and the list comes back sorted.
    const auto before = silent->requests().size();
    const auto known =
        h.run(runtime.resolveReceiverTargetIdentity({silent, 0xC52B, "Receiver", 1, std::vector{slot3, slot1}, false}));
    // Slot 1 is in the list passed in, so no request is sent.
    EXPECT_EQ(silent->requests().size(), before);
    EXPECT_EQ(known.receiverPairingInfo, slot1);
    // The records come back ordered by slot, slot 1 before slot 3, though they were passed in
    // reverse.
    EXPECT_EQ(known.receiverPairings, (std::vector{slot1, slot3}));

    // A reread asks the receiver even for a known slot; a failed read leaves no record.
    const auto reread =
        h.run(runtime.resolveReceiverTargetIdentity({silent, 0xC52B, "Receiver", 1, std::vector{slot1}, true}));
    // With reread set the receiver is asked. The read fails, so no record is returned even though
    // slot 1's record was passed in, while the list itself comes back.
    EXPECT_GT(silent->requests().size(), before);
    EXPECT_FALSE(reread.receiverPairingInfo);
    EXPECT_EQ(reread.receiverPairings, std::vector{slot1});
}

// Names are trimmed of spaces, tabs and newlines, and a name of only whitespace gives no name.
// With the flag set, receiver names are refused whatever their case. The same name passes,
// trimmed, when the flag is clear.
TEST(DeviceRuntimeProbe, NormalizedTargetNames) {
    struct Case {
        std::string name;
        bool rejectReceiverNames;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  MX Master 3\n", true, "MX Master 3"},
        {" \t\n", false, std::nullopt},
        {"USB Receiver", true, std::nullopt},
        {"Unifying RECEIVER ", true, std::nullopt},
        {"Unifying RECEIVER ", false, "Unifying RECEIVER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceRuntime::normalizedTargetName(c.name, c.rejectReceiverNames), c.expected);
    }
}

// A receiver target adopted in slot 2 with 0x0005 at index 4, before its name is known.
struct PairedNameFixture {
    // Members initialize in declaration order: the harness, then the runtime it makes, then a
    // reference into that runtime's target state. Moving a member above the one it uses would bind
    // it to an object not yet built.
    RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    ActiveTargetState& target = DeviceRuntimeTestPeer::target(runtime);
    // The device the target is adopted on; the stale-request case "another device" replaces it.
    HIDDeviceRef device = testing::makeDeviceRef();

    PairedNameFixture() {
        // The runtime is given a device handle, which these tests never script.
        DeviceRuntimeTestPeer::deviceHandle(runtime) = std::make_shared<testing::InertHIDDeviceHandle>();
        target.isConnected = true;
        target.activeDeviceRef = device;
        // The receiver's product id, the transport through which slot 2 is reached.
        target.activeTransportProductID = 0xC52B;
        target.activeTargetIsReceiverBacked = true;
        target.deviceIndex = 2;
        // Feature 0x0005 at index 4 is where the name read is addressed; the requests below carry
        // this index.
        target.featureIndexCache = {{0x0005, 4}};
        // The generic name of a receiver target whose own name is not yet read; the tests check
        // whether it is replaced.
        target.deviceName = "Paired Logitech device";
        // The record is for slot 2, matching `deviceIndex`, and has a serial but no name.
        target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, std::nullopt, std::nullopt, "1A2B3C4D", std::nullopt};
    }
    // Applies a read name through `request`, the context captured when the request was built.
    void apply(const std::string& name, const PairedNameRequest& request) {
        h.run(runtime.applyResolvedPairedName(name, request));
    }
};

// The mouse is the wireless product its slot's record names; the table, keyed by the Bluetooth id
// for MX mice, only names the model. Without a record the table's id counts only where it is a
// receiver-side id.
TEST(DeviceRuntimeProbe, ResolvedNameSetsTheTargetsIdentity) {
    const auto mxMaster = DeviceDatabase::match("MX Master 3");
    const auto superlight = DeviceDatabase::match("G PRO X Superlight");
    // Precondition for the cases: the device table holds both names.
    ASSERT_TRUE(mxMaster && superlight);
    // 0xB023 is the id the first two cases must not give the target.
    ASSERT_EQ(mxMaster->productID, 0xB023);
    const struct {
        const char* name;
        std::string readName;
        bool hasRecord;
        uint16_t productID;
        DeviceDescriptor descriptor;
    } cases[] = {
        {"record: its wireless id, not the Bluetooth one", "  MX Master 3 ", true, 0x4082, mxMaster->descriptor},
        {"record of another slot, Bluetooth-keyed model: no id", "MX Master 3", false, 0, mxMaster->descriptor},
        {"no record, receiver-keyed model: the table's id", "G PRO X Superlight", false, 0xC094,
         superlight->descriptor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedNameFixture f;
        // Giving the record slot 3 while the target sits in slot 2 makes it another slot's record.
        if (!c.hasRecord) f.target.activePairingInfo->deviceIndex = 3;
        const auto request =
            f.runtime.pairedNameResolutionRequest(DeviceRuntimeTestPeer::discoveryGeneration(f.runtime));
        ASSERT_TRUE(request);
        // The request's index comes from the cached 0x0005 entry.
        EXPECT_EQ(request->featureIndex, 4);

        f.apply(c.readName, *request);
        // value_or(0) lets 0 in the table stand for no id set.
        EXPECT_EQ(f.target.productID.value_or(0), c.productID);
        EXPECT_EQ(f.target.activeTargetProductIDIsKnown, c.productID != 0);
        EXPECT_EQ(f.target.descriptor, c.descriptor);
        // The device name becomes the table's name, so "  MX Master 3 " is not stored as read.
        EXPECT_EQ(f.target.deviceName, c.descriptor.name);
        const auto& known = DeviceRuntimeTestPeer::knownDevices(f.runtime);
        // Without an id no known device is added.
        if (c.productID == 0) {
            EXPECT_TRUE(known.empty());
            continue;
        }
        // The entry is keyed by the product id, the adopted device, slot 2 and the record's
        // serial.
        const auto id = KnownDevice::transportIdentity(c.productID, f.device, 2, "1A2B3C4D");
        ASSERT_EQ(known.size(), 1u);
        ASSERT_TRUE(known.contains(id));
        EXPECT_EQ(known.at(id).name, c.descriptor.name);
    }
}

// Each case builds a request while the fixture matches, then changes one thing before applying a
// name. Receiver names and blank names are refused outright. Every other case makes the request
// stale: a newer discovery generation, another slot, device or receiver id, 0x0005 at another
// index, or a lost connection. In all of them the target keeps its generic name, gets no product
// id, and no known device is added.
TEST(DeviceRuntimeProbe, ReceiverNamesAndStaleNamesChangeNothing) {
    struct Case {
        std::string name;
        // Runs after the request is built and before the name is applied.
        std::function<void(PairedNameFixture&)> change;
        std::string readName;
    };
    const std::vector<Case> cases = {
        {"a receiver's name", [](PairedNameFixture&) {}, "Unifying Receiver"},
        {"blank", [](PairedNameFixture&) {}, "  "},
        {"a newer discovery run", [](PairedNameFixture& f) { f.runtime.advanceDiscoveryGeneration(); }, "MX Master 3"},
        {"another slot", [](PairedNameFixture& f) { f.target.deviceIndex = 3; }, "MX Master 3"},
        {"another device", [](PairedNameFixture& f) { f.target.activeDeviceRef = testing::makeDeviceRef(); },
         "MX Master 3"},
        {"another receiver", [](PairedNameFixture& f) { f.target.activeTransportProductID = 0xC548; }, "MX Master 3"},
        {"0x0005 moved",
         [](PairedNameFixture& f) {
             // The request still names index 4, which no longer holds 0x0005.
             f.target.featureIndexCache = {{0x0005, 5}};
         },
         "MX Master 3"},
        {"disconnected", [](PairedNameFixture& f) { f.target.isConnected = false; }, "MX Master 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairedNameFixture f;
        const auto request =
            f.runtime.pairedNameResolutionRequest(DeviceRuntimeTestPeer::discoveryGeneration(f.runtime));
        ASSERT_TRUE(request);
        // The request describes the fixture as it was before this change.
        c.change(f);
        f.apply(c.readName, *request);
        EXPECT_EQ(f.target.deviceName, "Paired Logitech device");
        EXPECT_FALSE(f.target.productID);
        EXPECT_FALSE(f.target.activeTargetProductIDIsKnown);
        EXPECT_TRUE(DeviceRuntimeTestPeer::knownDevices(f.runtime).empty());
    }

    // No request without 0x0005 or without a connection.
    PairedNameFixture f;
    // With 0x0005 gone from the cache there is no index to address a name read to.
    f.target.featureIndexCache.clear();
    // The discovery generation passed here is 0.
    EXPECT_FALSE(f.runtime.pairedNameResolutionRequest(0));
}

} // namespace
} // namespace korvel::device_runtime_probe_test

/*
 * Exercises DeviceModel through fixed fixtures, comparing its observable fields against expected
 * values. applyRuntimeSnapshot is tested for filtering battery readings, keeping the last
 * believable DPI and polling values, and taking untrusted snapshots unchanged while clearing
 * capabilities. applyGraphTargets is tested for choosing the active and displayed targets,
 * counting targets, and forgetting read-backs when the target or session changes.
 * applyButtonControls is tested for its ordering and for filling compatible control ids. The
 * helpers build snapshots, graph nodes and buttons. Each case starts from a fresh DeviceModel, so
 * no state is carried between cases.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::device_model_snapshot_test {
namespace {

using Field = DeviceModel::Field;
using LoadState = DeviceCapabilityLoadState;

// Product ids given to graph nodes. boltReceiver is also the id the receiver() helper uses, and
// the graph tests expect a target carrying it to be treated like a receiver rather than a mouse.
constexpr uint16_t boltReceiver = 0xC548;
constexpr uint16_t mxMaster = 0xB034;
constexpr uint16_t mxAnywhere = 0xB037;

// Only the feature id and state vary. The model matches the state loosely:
// GraphChoosesTheActiveAndDisplayedTargets passes " Available " with spaces and a capital and
// expects it to count as available.
DeviceCapabilityInfo capability(std::string featureID, std::string state) {
    return DeviceCapabilityInfo{std::move(featureID), "Feature", std::move(state), std::nullopt, {}};
}

// Baseline snapshot that the model trusts: connected, no runtime error, named, with "stable"
// telemetry. Tests override single fields on top of it.
DeviceSnapshotResult connectedSnapshot() {
    DeviceSnapshotResult snapshot;
    snapshot.isConnected = true;
    snapshot.deviceName = "MX Master 3S";
    snapshot.telemetryQuality = "stable";
    return snapshot;
}

// The battery status is stored exactly as given. BatteryFilter checks that the status comes back
// unchanged even when the percent is held back.
DeviceSnapshotResult batterySnapshot(std::optional<int64_t> percent, std::optional<std::string> status) {
    auto snapshot = connectedSnapshot();
    snapshot.batteryPercent = percent;
    snapshot.batteryStatus = std::move(status);
    return snapshot;
}

// The name is derived from the id ("Mouse a"), so GraphChoosesTheActiveAndDisplayedTargets can
// compare names through nodeNamed without listing them.
DeviceGraphNode target(std::string id, std::optional<uint16_t> productID, bool connected,
                       std::vector<DeviceCapabilityInfo> capabilities = {}) {
    DeviceGraphNode node;
    node.id = id;
    node.kind = "target";
    node.name = "Mouse " + id;
    node.productID = productID;
    node.isConnected = connected;
    node.capabilities = std::move(capabilities);
    return node;
}

// Always connected, yet GraphCountsTargets expects receivers to be excluded from the connected
// count and never chosen as a target.
DeviceGraphNode receiver(std::string id) {
    DeviceGraphNode node;
    node.id = std::move(id);
    node.kind = "receiver";
    node.name = "Logi Bolt Receiver";
    node.productID = boltReceiver;
    node.isConnected = true;
    return node;
}

// The session generation defaults to 1, which is the value
// GraphChoosesTheActiveAndDisplayedTargets expects for every case. Passing nullopt models a graph
// with no session.
DeviceGraphResult graphOf(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTargetID,
                          std::optional<int64_t> sessionGeneration = 1) {
    return DeviceGraphResult{std::move(nodes), std::move(activeTargetID), std::nullopt, sessionGeneration};
}

// A model that has learned everything about its active target: read-backs, capabilities, buttons.
void fillTargetState(DeviceModel& model) {
    // The values 80, 800, 1000 and 500 set here are the "last believable" values that the
    // trusted-snapshot tests expect to survive a rejected reading.
    auto snapshot = batterySnapshot(80, "discharging");
    snapshot.currentDPI = 800;
    snapshot.defaultDPI = 1000;
    snapshot.pollingRateHz = 500;
    model.applyRuntimeSnapshot(snapshot);
    model.setSupportedDPIValues({800, 1600});
    model.setSupportedPollingRates({500, 1000});
    model.setSupportedWheelModes({WheelModeSetting::smartShift});
    model.setDpiCapabilityLoadState(LoadState::loaded);
    model.setPollingCapabilityLoadState(LoadState::loaded);
    model.setWheelMode(WheelModeSetting::smartShift);
    model.setWheelModeThreshold(30);
    model.setHiResScrollEnabled(true);
    model.setScrollInverted(false);
    ButtonInfo button;
    button.controlId = 0x52;
    model.setButtonControls({button});
    // Profiles, currentDPI and the DPI apply status are user choices. expectCapabilitiesCleared
    // checks that they outlive a capability reset.
    model.setRuntimeProfiles({{"Work", true, {}, 1000}});
    model.setCurrentDPI(800);
    model.setDpiApplyStatus(SettingApplyStatus::confirmed());
}

// After a reset, telemetry quality falls back to the string "unavailable" rather than to nullopt,
// unlike the numeric read-backs.
void expectReadbacksCleared(const DeviceModel& model) {
    EXPECT_EQ(model.batteryPercent(), std::nullopt);
    EXPECT_EQ(model.batteryStatusString(), std::nullopt);
    EXPECT_EQ(model.dpiValue(), std::nullopt);
    EXPECT_EQ(model.defaultDPI(), std::nullopt);
    EXPECT_EQ(model.pollingRateHz(), std::nullopt);
    EXPECT_EQ(model.telemetryQuality(), "unavailable");
    EXPECT_TRUE(model.telemetryDiagnostics().empty());
}

// Checks the capability half of a reset: load states return to unloaded and the supported lists,
// wheel and scroll settings and button controls empty. Its last three checks require the values
// set at the end of fillTargetState to remain.
void expectCapabilitiesCleared(const DeviceModel& model) {
    EXPECT_EQ(model.dpiCapabilityLoadState(), LoadState::unloaded);
    EXPECT_EQ(model.pollingCapabilityLoadState(), LoadState::unloaded);
    EXPECT_TRUE(model.supportedDPIValues().empty());
    EXPECT_TRUE(model.supportedPollingRates().empty());
    EXPECT_TRUE(model.supportedWheelModes().empty());
    EXPECT_EQ(model.wheelMode(), std::nullopt);
    EXPECT_EQ(model.wheelModeThreshold(), std::nullopt);
    EXPECT_EQ(model.hiResScrollEnabled(), std::nullopt);
    EXPECT_EQ(model.scrollInverted(), std::nullopt);
    EXPECT_TRUE(model.buttonControls().empty());
    // What the user chose and what the runtime stores stay.
    EXPECT_FALSE(model.runtimeProfiles().empty());
    EXPECT_EQ(model.currentDPI(), 800);
    EXPECT_EQ(model.dpiApplyStatus(), SettingApplyStatus::confirmed());
}

// Each case feeds snapshots in order and checks the shown percent after each one. Readings outside
// 0..100 or missing keep the last value. A zero after a higher reading is accepted only from a low
// level or with an error status. A large drop while not charging is held pending until the next
// reading lands within 5 of it, as in 80, 20 (held, shows 80), 25 (confirms, shows 25). A drop of
// 49 passes directly; one of 60 does not.
TEST(DeviceModelSnapshotTest, BatteryFilter) {
    struct Reading {
        std::optional<int64_t> percent;
        std::optional<std::string> status;
        std::optional<int64_t> shown; // batteryPercent after this snapshot
    };
    // The "Discharging" reading with a capital D is held like the lowercase ones, so the status is
    // compared without regard to case. In "second drop too far", 28 is 8 away from the pending 20,
    // so 28 becomes the new pending value and 27 then confirms it.
    const struct {
        const char* name;
        std::vector<Reading> readings;
    } cases[] = {
        {"first reading of zero", {{0, std::nullopt, 0}}},
        {"sudden zero without status", {{80, std::nullopt, 80}, {0, std::nullopt, 80}}},
        {"zero with a thermal error", {{80, std::nullopt, 80}, {0, "thermal_error", 0}}},
        {"zero with an invalid battery", {{80, std::nullopt, 80}, {0, "INVALID_BATTERY", 0}}},
        {"zero from a low level", {{15, std::nullopt, 15}, {0, std::nullopt, 0}}},
        {"out of range", {{80, std::nullopt, 80}, {101, std::nullopt, 80}, {-1, std::nullopt, 80}}},
        {"no reading", {{80, std::nullopt, 80}, {std::nullopt, "discharging", 80}}},
        {"drop of 49", {{80, "discharging", 80}, {31, "discharging", 31}}},
        {"rise", {{20, "charging", 20}, {95, "charging", 95}}},
        {"drop of 60 while charging", {{80, "charging", 80}, {20, "charging", 20}}},
        {"drop of 60 while discharging, alone",
         {{80, "discharging", 80}, {20, "Discharging", 80}, {78, std::nullopt, 78}}},
        {"drop of 60 without status, alone", {{80, std::nullopt, 80}, {20, std::nullopt, 80}}},
        {"drop confirmed by the next reading",
         {{80, "discharging", 80}, {20, "discharging", 80}, {22, "discharging", 22}, {21, "discharging", 21}}},
        {"drop confirmed at the tolerance", {{80, std::nullopt, 80}, {20, std::nullopt, 80}, {25, std::nullopt, 25}}},
        {"second drop too far from the first",
         {{80, "discharging", 80}, {20, "discharging", 80}, {28, "discharging", 80}, {27, "discharging", 27}}},
        {"a believable reading in between cancels the pending drop",
         {{80, "discharging", 80}, {20, "discharging", 80}, {80, "discharging", 80}, {20, "discharging", 80}}},
        {"a snapshot without a reading does not cancel it",
         {{80, "discharging", 80},
          {20, "discharging", 80},
          {std::nullopt, "discharging", 80},
          {21, "discharging", 21}}},
    };
    // A new model per case keeps a pending drop from one case from confirming a reading in the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& reading = c.readings[i];
            model.applyRuntimeSnapshot(batterySnapshot(reading.percent, reading.status));
            EXPECT_EQ(model.batteryPercent(), reading.shown);
            EXPECT_EQ(model.batteryStatusString(), reading.status); // always as reported
        }
    }
}

// A held-back drop must be tied to the target it was seen on, not carried across devices.
TEST(DeviceModelSnapshotTest, ATargetChangeForgetsAPendingBatteryDrop) {
    DeviceModel model;
    model.applyGraphTargets(graphOf({target("a", mxMaster, true)}, "a"));
    model.applyRuntimeSnapshot(batterySnapshot(80, "discharging"));
    model.applyRuntimeSnapshot(batterySnapshot(20, "discharging"));
    ASSERT_EQ(model.batteryPercent(), 80);

    // Switching the active target drops the pending 20. The 21 seen on "b" is then a fresh
    // 69-point drop from 90 and is held, so 90 stays shown.
    model.applyGraphTargets(graphOf({target("b", mxAnywhere, true)}, "b"));
    model.applyRuntimeSnapshot(batterySnapshot(90, "discharging"));
    model.applyRuntimeSnapshot(batterySnapshot(21, "discharging"));
    EXPECT_EQ(model.batteryPercent(), 90) << "a drop seen on another mouse confirms nothing here";
}

// With a trusted snapshot, DPI values in 1..65535 replace the stored ones, and so does a default
// DPI of 32000, which is not a multiple of any step. Zero, 65536 and a polling rate of 300 are
// rejected and the values from fillTargetState stay. Polling rates 125, 500 and 8000 are accepted.
// Capabilities and buttons are untouched in every case.
TEST(DeviceModelSnapshotTest, TrustedSnapshotsKeepTheLastBelievableValues) {
    const struct {
        const char* name;
        std::optional<int64_t> currentDPI;
        std::optional<int64_t> defaultDPI;
        std::optional<int64_t> pollingRateHz;
        std::optional<int64_t> dpiValue;
        std::optional<int64_t> defaultDPIValue;
        std::optional<int64_t> polling;
    } cases[] = {
        {"believable values replace", 1250, 25600, 8000, 1250, 25600, 8000},
        {"nothing reported keeps", std::nullopt, std::nullopt, std::nullopt, 800, 1000, 500},
        {"any step, beyond 25600", 1234, 32000, 300, 1234, 32000, 500},
        {"out of the 16-bit range", 65536, 0, 0, 800, 1000, 500},
        {"lowest", 1, 1, 125, 1, 1, 125},
    };
    // fillTargetState first sets the DPI read-backs to 800 and 1000 and polling to 500. These are
    // what a rejected or missing value must fall back to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        fillTargetState(model);
        auto snapshot = connectedSnapshot();
        snapshot.currentDPI = c.currentDPI;
        snapshot.defaultDPI = c.defaultDPI;
        snapshot.pollingRateHz = c.pollingRateHz;
        model.applyRuntimeSnapshot(snapshot);
        EXPECT_EQ(model.dpiValue(), c.dpiValue);
        EXPECT_EQ(model.defaultDPI(), c.defaultDPIValue);
        EXPECT_EQ(model.pollingRateHz(), c.polling);
        EXPECT_EQ(model.dpiCapabilityLoadState(), LoadState::loaded);
        EXPECT_FALSE(model.buttonControls().empty());
    }
}

// A snapshot is untrusted when the device is disconnected or the runtime error carries the
// input-monitoring message, alone or embedded in a longer text. Its values are copied unfiltered
// and the capabilities are cleared. Other errors, even one saying "Permission denied", keep the
// snapshot trusted and filtered.
TEST(DeviceModelSnapshotTest, UntrustedSnapshotsAreTakenAsTheyAreAndClearTheCapabilities) {
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> runtimeError;
        bool trusted;
    } cases[] = {
        {"not connected", false, std::nullopt, false},
        {"device access denied", true, RuntimeErrorMessages::inputMonitoringNotEnabled(), false},
        {"an open refused for permission", true,
         "Korvel can see the Logitech receiver, but Linux would not open it for HID reports: Failed. " +
             RuntimeErrorMessages::inputMonitoringNotEnabled(),
         false},
        // A word alone is no access problem.
        {"a text naming a permission", true, "Permission denied", true},
        {"another error is trusted", true, "Device timed out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        fillTargetState(model);
        auto snapshot = connectedSnapshot();
        snapshot.isConnected = c.connected;
        snapshot.runtimeError = c.runtimeError;
        // Each value here would be rejected by the trusted path: a sudden zero after 80, a DPI
        // beyond 16 bits, and a polling rate of 300. That makes the two branches below
        // distinguishable.
        snapshot.batteryPercent = 0;
        snapshot.currentDPI = 70000;
        snapshot.defaultDPI = std::nullopt;
        snapshot.pollingRateHz = 300;
        model.applyRuntimeSnapshot(snapshot);
        EXPECT_EQ(model.isConnected(), c.connected);
        EXPECT_EQ(model.runtimeError(), c.runtimeError);
        // For trusted snapshots the fillTargetState values remain. For untrusted ones the raw
        // values appear, including the nullopt default DPI.
        if (c.trusted) {
            EXPECT_EQ(model.batteryPercent(), 80);
            EXPECT_EQ(model.dpiValue(), 800);
            EXPECT_EQ(model.defaultDPI(), 1000);
            EXPECT_EQ(model.pollingRateHz(), 500);
            EXPECT_EQ(model.dpiCapabilityLoadState(), LoadState::loaded);
        } else {
            EXPECT_EQ(model.batteryPercent(), 0);
            EXPECT_EQ(model.dpiValue(), 70000);
            EXPECT_EQ(model.defaultDPI(), std::nullopt);
            EXPECT_EQ(model.pollingRateHz(), 300);
            expectCapabilitiesCleared(model);
        }
    }
}

// Telemetry diagnostics and wake-recovery events are copied verbatim. lastUpdated is set on every
// apply but is not among the notified fields.
TEST(DeviceModelSnapshotTest, SnapshotCopiesItsTelemetryAndStampsTheTimeSilently) {
    DeviceModel model;
    std::vector<Field> heard;
    const auto subscription = model.observe([&](Field field) { heard.push_back(field); });
    auto snapshot = connectedSnapshot();
    snapshot.telemetryDiagnostics.emplace_back();
    snapshot.wakeRecoveryEvents.emplace_back();
    snapshot.runtimeError = "Device timed out";

    // Taken before the apply, so the stamp must be at or after it. This shows the time comes from
    // the system clock at apply time.
    const auto before = std::chrono::system_clock::now();
    model.applyRuntimeSnapshot(snapshot);
    ASSERT_TRUE(model.lastUpdated().has_value());
    EXPECT_GE(*model.lastUpdated(), before);
    EXPECT_EQ(model.telemetryQuality(), "stable");
    EXPECT_EQ(model.telemetryDiagnostics(), snapshot.telemetryDiagnostics);
    EXPECT_EQ(model.wakeRecoveryEvents(), snapshot.wakeRecoveryEvents);
    // Only fields whose value changed from the model's defaults are notified, in this fixed order.
    // Battery and DPI stay unset in connectedSnapshot, so they are absent.
    EXPECT_EQ(heard,
              (std::vector<Field>{Field::isConnected, Field::deviceName, Field::runtimeError, Field::telemetryQuality,
                                  Field::telemetryDiagnostics, Field::wakeRecoveryEvents}));

    heard.clear();
    // The second apply restamps lastUpdated, yet no observer hears it, because only changed fields
    // are notified.
    model.applyRuntimeSnapshot(snapshot);
    EXPECT_TRUE(heard.empty()) << "the same snapshot again changes nothing observers see";
}

// On a receiver transport, a reported name containing "receiver" in either case is replaced by the
// displayed graph target's name, unless that name is empty. A direct device keeps the reported
// name as is. A missing reported name keeps the previous one in both modes.
TEST(DeviceModelSnapshotTest, DeviceNameOnAReceiverNamesTheMouseNotTheReceiver) {
    const struct {
        const char* name;
        bool receiverTransport;
        std::optional<std::string> displayName;
        std::optional<std::string> reported;
        std::string shown;
    } cases[] = {
        {"receiver named", true, "MX Master 3S", "Logi Bolt Receiver", "MX Master 3S"},
        {"receiver named in lower case", true, "MX Master 3S", "usb receiver", "MX Master 3S"},
        {"mouse named", true, "MX Master 3S", "MX Anywhere 3", "MX Anywhere 3"},
        {"no name keeps the last", true, "MX Master 3S", std::nullopt, "Previous"},
        {"empty display name", true, "", "Logi Bolt Receiver", "Logi Bolt Receiver"},
        {"direct device", false, "MX Master 3S", "Logi Bolt Receiver", "Logi Bolt Receiver"},
        {"direct device, no name", false, std::nullopt, std::nullopt, "Previous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        // The previous name, the transport flag and the display name are set directly, so the case
        // depends only on applyRuntimeSnapshot and not on a graph.
        model.setDeviceName("Previous");
        model.setHasReceiverTransport(c.receiverTransport);
        model.setDisplayGraphTargetName(c.displayName);
        auto snapshot = connectedSnapshot();
        snapshot.deviceName = c.reported;
        model.applyRuntimeSnapshot(snapshot);
        EXPECT_EQ(model.deviceName(), c.shown);
    }
}

// The named active id wins when it names a usable target, even a disconnected one. Otherwise the
// first connected target is used. A target with no product id, or product id 0, is active only if
// a configurable feature is available. The displayed target prefers a connected one and may exist
// when no active target does. Receivers and targets with the receiver product id are never chosen.
TEST(DeviceModelSnapshotTest, GraphChoosesTheActiveAndDisplayedTargets) {
    const auto available = capability("0x1B04", " Available ");
    const struct {
        const char* name;
        DeviceGraphResult graph;
        std::optional<std::string> active;
        std::optional<std::string> display;
    } cases[] = {
        {"named target", graphOf({target("a", mxMaster, true), target("b", mxAnywhere, true)}, "b"), "b", "b"},
        {"named target disconnected stays active, another is shown",
         graphOf({target("a", mxMaster, true), target("b", mxAnywhere, false)}, "b"), "b", "a"},
        {"named node with a receiver product id",
         graphOf({receiver("r"), target("x", boltReceiver, true), target("a", mxMaster, true)}, "x"), "a", "a"},
        {"named node unknown", graphOf({target("a", mxMaster, false), target("b", mxAnywhere, true)}, "z"), "b", "b"},
        {"no active id", graphOf({target("a", mxMaster, true)}, std::nullopt), "a", "a"},
        {"no product id, configurable feature available", graphOf({target("a", std::nullopt, true, {available})}, "a"),
         "a", "a"},
        {"product id 0, configurable feature available", graphOf({target("a", 0, true, {available})}, "a"), "a", "a"},
        {"no product id, feature only expected: shown but not active",
         graphOf({target("a", std::nullopt, true, {capability("0x2201", "expected")})}, "a"), std::nullopt, "a"},
        {"no product id, unconfigurable feature available",
         graphOf({target("a", std::nullopt, true, {capability("0x0005", "available")})}, "a"), std::nullopt, "a"},
        {"only a receiver", graphOf({receiver("r"), target("x", boltReceiver, true)}, "x"), std::nullopt, std::nullopt},
        {"receivers are never targets", graphOf({receiver("a")}, "a"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.applyGraphTargets(c.graph);
        EXPECT_EQ(model.activeGraphTargetID(), c.active);
        EXPECT_EQ(model.displayGraphTargetID(), c.display);
        // Looks up the expected node by id in the case's own graph, so name, product id and
        // capabilities are compared against the node the model should have picked. A nullopt id
        // gives nullptr.
        const auto nodeNamed = [&](const std::optional<std::string>& id) -> const DeviceGraphNode* {
            for (const auto& node : c.graph.nodes) {
                if (id && node.id == *id) return &node;
            }
            return nullptr;
        };
        const auto* active = nodeNamed(c.active);
        const auto* display = nodeNamed(c.display);
        EXPECT_EQ(model.activeGraphTargetName(), active ? std::optional(active->name) : std::nullopt);
        EXPECT_EQ(model.activeGraphTargetProductID(), active ? active->productID : std::nullopt);
        EXPECT_EQ(model.activeDeviceCapabilities(),
                  active ? active->capabilities : std::vector<DeviceCapabilityInfo>{});
        EXPECT_EQ(model.displayGraphTargetName(), display ? std::optional(display->name) : std::nullopt);
        EXPECT_EQ(model.displayGraphTargetProductID(), display ? display->productID : std::nullopt);
        // graphOf supplies generation 1 in every case, including those with no active target.
        EXPECT_EQ(model.activeGraphSessionGeneration(), 1);
    }
}

// Connected counts every connected non-receiver node, including x with the receiver product id and
// the unconfigurable c. Visible adds the disconnected b. Switchable keeps only targets that could
// become active.
TEST(DeviceModelSnapshotTest, GraphCountsTargets) {
    const auto graph = graphOf(
        {
            receiver("r"),
            target("a", mxMaster, true),
            target("b", mxAnywhere, false),
            target("c", std::nullopt, true, {capability("0x2201", "expected")}),
            target("d", std::nullopt, true, {capability("0x8061", "available")}),
            target("x", boltReceiver, true),
        },
        "a");
    DeviceModel model;
    model.applyGraphTargets(graph);
    EXPECT_EQ(model.connectedDeviceTargetCount(), 4); // a, c, d, x
    EXPECT_EQ(model.visibleDeviceTargetCount(), 5);
    EXPECT_EQ(model.switchableDeviceTargetCount(), 2); // a, d
    EXPECT_TRUE(model.hasReceiverTransport());

    // A graph without a receiver node turns hasReceiverTransport off again and recounts from
    // scratch.
    model.applyGraphTargets(graphOf({target("a", mxMaster, true)}, "a"));
    EXPECT_FALSE(model.hasReceiverTransport());
    EXPECT_EQ(model.connectedDeviceTargetCount(), 1);
}

// Read-backs and capabilities are cleared when the active target id changes, the session
// generation changes or disappears, or the graph is removed. Re-applying the same target and
// session keeps them.
TEST(DeviceModelSnapshotTest, ANewTargetOrSessionForgetsWhatWasReadBefore) {
    const auto a = target("a", mxMaster, true);
    const auto b = target("b", mxAnywhere, true);
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> next;
        bool clears;
    } cases[] = {
        {"same target, same session", graphOf({a, b}, "a", 1), false},
        {"same target, new session", graphOf({a, b}, "a", 2), true},
        {"same target, session gone", graphOf({a, b}, "a", std::nullopt), true},
        {"another target", graphOf({a, b}, "b", 1), true},
        {"no graph", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        // The graph is applied before fillTargetState so the filled state belongs to target "a",
        // session 1. deviceName and runtimeError are set to check that a reset leaves them alone.
        model.applyGraphTargets(graphOf({a, b}, "a", 1));
        fillTargetState(model);
        model.setDeviceName("MX Master 3S");
        model.setRuntimeError("Device timed out");

        model.applyGraphTargets(c.next);
        if (c.clears) {
            expectReadbacksCleared(model);
            expectCapabilitiesCleared(model);
        } else {
            EXPECT_EQ(model.batteryPercent(), 80);
            EXPECT_EQ(model.dpiCapabilityLoadState(), LoadState::loaded);
            EXPECT_FALSE(model.buttonControls().empty());
        }
        // Connection state, name and error are snapshot fields, not target fields, so no graph
        // change touches them.
        EXPECT_EQ(model.deviceName(), "MX Master 3S");
        EXPECT_EQ(model.runtimeError(), "Device timed out");
        EXPECT_TRUE(model.isConnected());
        // The stored generation always follows the latest graph, including nullopt when the
        // session or the whole graph is gone.
        EXPECT_EQ(model.activeGraphSessionGeneration(), c.next ? c.next->sessionGeneration : std::nullopt);
    }
}

// Removing the graph resets all counts, flags, capabilities and active and display target fields
// together, not only the active id.
TEST(DeviceModelSnapshotTest, NoGraphEmptiesEveryTargetField) {
    DeviceModel model;
    model.applyGraphTargets(
        graphOf({receiver("r"), target("a", mxMaster, true, {capability("0x2201", "available")})}, "a", 3));
    ASSERT_EQ(model.activeGraphTargetID(), "a");

    model.applyGraphTargets(std::nullopt);
    EXPECT_EQ(model.connectedDeviceTargetCount(), 0);
    EXPECT_EQ(model.visibleDeviceTargetCount(), 0);
    EXPECT_EQ(model.switchableDeviceTargetCount(), 0);
    EXPECT_FALSE(model.hasReceiverTransport());
    EXPECT_TRUE(model.activeDeviceCapabilities().empty());
    EXPECT_EQ(model.activeGraphTargetID(), std::nullopt);
    EXPECT_EQ(model.activeGraphSessionGeneration(), std::nullopt);
    EXPECT_EQ(model.activeGraphTargetName(), std::nullopt);
    EXPECT_EQ(model.activeGraphTargetProductID(), std::nullopt);
    EXPECT_EQ(model.displayGraphTargetID(), std::nullopt);
    EXPECT_EQ(model.displayGraphTargetName(), std::nullopt);
    EXPECT_EQ(model.displayGraphTargetProductID(), std::nullopt);
}

// Nothing was read for target "a", so the reset has no fields to change. Only the generation
// itself differs, which shows that notifications follow actual value changes.
TEST(DeviceModelSnapshotTest, ASessionChangeWithNothingToClearNotifiesOnlyTheGeneration) {
    DeviceModel model;
    model.applyGraphTargets(graphOf({target("a", mxMaster, true)}, "a", 1));
    std::vector<Field> heard;
    const auto subscription = model.observe([&](Field field) { heard.push_back(field); });
    model.applyGraphTargets(graphOf({target("a", mxMaster, true)}, "a", 2));
    EXPECT_EQ(heard, std::vector<Field>{Field::activeGraphSessionGeneration});
}

// taskId is always set equal to controlId, so in these tests the task id never decides an order on
// its own.
ButtonInfo control(int64_t controlId, std::string name, int64_t position, int64_t group = 0, int64_t groupMask = 0,
                   std::vector<int64_t> compatible = {}) {
    ButtonInfo button;
    button.controlId = controlId;
    button.name = std::move(name);
    button.taskId = controlId;
    button.position = position;
    button.group = group;
    button.groupMask = groupMask;
    button.compatibleControlIds = std::move(compatible);
    return button;
}

// Compares orderings by name only, which is enough because every case uses distinct names.
std::vector<std::string> namesOf(const std::vector<ButtonInfo>& controls) {
    std::vector<std::string> names;
    for (const auto& c : controls) names.push_back(c.name);
    return names;
}

// The sort keys, from first to last, are position, group, control id, flags, additional flags,
// then name. Names compare without regard to case, and digit runs compare by value: "Button 9" and
// "Button 09a" share the value 9, so the shorter name comes first and both precede 10.
TEST(DeviceModelSnapshotTest, ControlsAreOrderedByPositionThenIdentityThenName) {
    auto sameKeys = [](std::string name) { return control(0x53, std::move(name), 1); };
    // Same position, group and control id, so only flags, additional flags and name can separate
    // these buttons.
    auto withFlags = [](std::string name, uint16_t flags, uint16_t additionalFlags) {
        auto button = control(0x53, std::move(name), 1);
        button.flags = flags;
        button.additionalFlags = additionalFlags;
        return button;
    };
    const struct {
        const char* name;
        std::vector<ButtonInfo> controls;
        std::vector<std::string> order;
    } cases[] = {
        {"position, then name",
         {control(0x56, "Gesture", 2), sameKeys("Forward"), sameKeys("Back")},
         {"Back", "Forward", "Gesture"}},
        {"group before control id", {control(0x50, "Left", 1, 2), control(0x56, "Right", 1, 1)}, {"Right", "Left"}},
        {"control id before task id", {control(0x56, "B", 1), control(0x53, "A", 1)}, {"A", "B"}},
        {"flags, then additional flags",
         {withFlags("Z", 1, 0), withFlags("Y", 0, 9), withFlags("X", 0, 2)},
         {"X", "Y", "Z"}},
        {"names without regard to case", {sameKeys("forward"), sameKeys("Back")}, {"Back", "forward"}},
        {"numbers in names by value",
         {sameKeys("Button 10"), sameKeys("Button 9"), sameKeys("Button 09a")},
         {"Button 9", "Button 09a", "Button 10"}},
    };
    // Controls are passed unsorted, so the order read back is produced by applyButtonControls
    // itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        model.applyButtonControls(c.controls);
        EXPECT_EQ(namesOf(model.buttonControls()), c.order);
    }
}

TEST(DeviceModelSnapshotTest, MissingCompatibleControlsComeFromTheGroupMask) {
    const std::vector<ButtonInfo> controls = {
        control(0x50, "Left", 1, 1, 0b110),    // may go to groups 2 and 3
        control(0x56, "Forward", 2, 3, 0b100), // its own group: only the others of it
        control(0x53, "Back", 3, 3, 0b100),
        control(0x52, "Middle", 4, 2, 0),                // no mask: stays empty
        control(0xC3, "Gesture", 5, 0, 0b111),           // no group: stays empty
        control(0xC4, "Shift", 6, 2, 0b1, {0x56, 0x50}), // reported list kept as is
        control(0xD0, "Far", 7, 65, 0b1),                // group beyond 64 is nobody's target
    };
    DeviceModel model;
    std::vector<Field> heard;
    const auto subscription = model.observe([&](Field field) { heard.push_back(field); });
    // Applying identical controls twice notifies both times. Unlike applyRuntimeSnapshot, this
    // setter does not suppress unchanged values.
    model.applyButtonControls(controls);
    model.applyButtonControls(controls);
    EXPECT_EQ(heard, (std::vector<Field>{Field::buttonControls, Field::buttonControls}));

    const auto& result = model.buttonControls();
    ASSERT_EQ(namesOf(result),
              (std::vector<std::string>{"Left", "Forward", "Back", "Middle", "Gesture", "Shift", "Far"}));
    // Left's mask 0b110 sets bits 1 and 2, meaning groups 2 and 3. Group 2 holds Middle (0x52) and
    // Shift (0xC4), and group 3 holds Back (0x53) and Forward (0x56), sorted ascending. Forward
    // then gets only Back, because a control is never compatible with itself.
    EXPECT_EQ(result[0].compatibleControlIds, (std::vector<int64_t>{0x52, 0x53, 0x56, 0xC4}));
    EXPECT_EQ(result[1].compatibleControlIds, (std::vector<int64_t>{0x53}));
    EXPECT_EQ(result[2].compatibleControlIds, (std::vector<int64_t>{0x56}));
    EXPECT_TRUE(result[3].compatibleControlIds.empty());
    EXPECT_TRUE(result[4].compatibleControlIds.empty());
    EXPECT_EQ(result[5].compatibleControlIds, (std::vector<int64_t>{0x56, 0x50}));
    // Far's mask 0b1 names group 1, so it gets Left. Its own group 65 lies beyond a 64-bit mask,
    // and no control's mask reaches it.
    EXPECT_EQ(result[6].compatibleControlIds, (std::vector<int64_t>{0x50}));
}

} // namespace
} // namespace korvel::device_model_snapshot_test

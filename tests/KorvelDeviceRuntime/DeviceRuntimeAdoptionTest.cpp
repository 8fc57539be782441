// Adoption of the active target: the score and the tie-breaks, the keep-or-replace rule, the target
// session numbers, and whole discovery runs over the simulated bus (best slot, replace and keep,
// no target, idle receiver, and a receiver run that keeps its handle while another run commits).
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "hidpp/DeviceDatabase.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace korvel::device_runtime_adoption_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Features = std::map<uint16_t, uint8_t>;
using testing::MonitoringHarness;

std::string hexText(uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A direct mouse that the device table knows is probed for the table's features only, while a
// receiver's mouse is enumerated whole (0x0001 and 0x8100 count too): the slot's mouse without two
// unweighted features scores what the default mouse scores over Bluetooth.
sim::SimulatedMouseProfile equalScoringSlot2MouseProfile() {
    return testing::slot2MouseProfile().withoutFeature(0x8100).withoutFeature(0x2110);
}

bool hasLineStarting(const CapturingLogSink& log, const std::string& prefix) {
    const auto lines = log.linesOf("DeviceRuntime");
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.message.starts_with(prefix); });
}

TEST(DeviceRuntimeAdoptionTest, ScoreWeighsTheFeaturesThatMatter) {
    const struct {
        Features features;
        int64_t score;
    } cases[] = {
        {{}, 0},
        {{{0x2201, 5}}, 101},
        {{{0x2201, 1}, {0x8060, 2}, {0x1004, 3}, {0x1B04, 4}, {0x0005, 5}}, 186},
        {{{0x8061, 1}, {0x0001, 2}}, 52},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceRuntime::adoptionScore(c.features), c.score);
}

TEST(DeviceRuntimeAdoptionTest, BestCandidateByScoreThenKnownProductThenLowerIndex) {
    auto candidate = [](uint8_t index, Features features, bool known) {
        AdoptionCandidate c;
        c.deviceIndex = index;
        c.features = std::move(features);
        c.identity.targetProductIDIsKnown = known;
        return c;
    };
    const Features dpi{{0x2201, 1}};
    const Features dpiAndBattery{{0x2201, 1}, {0x1004, 2}};
    const struct {
        const char* name;
        AdoptionCandidate later;
        AdoptionCandidate best;
        bool replaces;
    } cases[] = {
        {"slot 3 after slot 1, equal score, unknown ids", candidate(3, dpi, false), candidate(1, dpi, false), false},
        {"slot 1 after slot 3, equal score", candidate(1, dpi, false), candidate(3, dpi, false), true},
        {"known id beats unknown at a higher slot", candidate(3, dpi, true), candidate(1, dpi, false), true},
        {"unknown id never beats known", candidate(1, dpi, false), candidate(3, dpi, true), false},
        {"higher score", candidate(5, dpiAndBattery, false), candidate(1, dpi, true), true},
        {"lower score", candidate(1, dpi, true), candidate(5, dpiAndBattery, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceRuntime::isBetterCandidate(c.later, c.best), c.replaces);
    }
}

TEST(DeviceRuntimeAdoptionTest, ReplaceOnlyForAHigherScoreOrThePreferredTransportOnATie) {
    const Features adopted{{0x2201, 1}, {0x1004, 2}}; // 122
    const Features equal{{0x2201, 3}, {0x1004, 4}};
    const Features higher{{0x2201, 1}, {0x1004, 2}, {0x8060, 3}};
    const Features lower{{0x2201, 1}};
    using Text = std::optional<std::string>;
    const struct {
        const char* name;
        Features candidate;
        Text candidateTransport;
        Text preferred;
        Text wakePreferred;
        std::optional<uint16_t> adoptedProductID;
        Features adoptedFeatures;
        Text adoptedTransport;
        bool replace;
    } cases[] = {
        {"empty candidate, nothing adopted",
         {},
         "bt",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         std::nullopt,
         false},
        {"no adopted product id", lower, "bt", std::nullopt, std::nullopt, std::nullopt, adopted, "rx", true},
        {"adopted table empty", lower, "bt", std::nullopt, std::nullopt, 0x4082, {}, "rx", true},
        {"higher score", higher, "bt", std::nullopt, std::nullopt, 0x4082, adopted, "rx", true},
        {"equal score, no preference", equal, "bt", std::nullopt, std::nullopt, 0x4082, adopted, "rx", false},
        {"lower score, preferred", lower, "bt", "bt", std::nullopt, 0x4082, adopted, "rx", false},
        {"equal score, preferred candidate", equal, "bt", "bt", std::nullopt, 0x4082, adopted, "rx", true},
        {"equal score, wake preference", equal, "bt", std::nullopt, "bt", 0x4082, adopted, "rx", true},
        {"argument wins over wake preference", equal, "bt", "rx", "bt", 0x4082, adopted, "rx", false},
        {"equal score, adopted is preferred", equal, "bt", "bt", std::nullopt, 0x4082, adopted, "bt", false},
        {"equal score, candidate without identity", equal, std::nullopt, "bt", std::nullopt, 0x4082, adopted, "rx",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoringHarness h;
        auto& target = Peer::target(h.rt());
        target.productID = c.adoptedProductID;
        target.featureIndexCache = c.adoptedFeatures;
        target.activeTransportIdentity = c.adoptedTransport;
        Peer::wakeRecoveryPreferredTransportIdentity(h.rt()) = c.wakePreferred;
        EXPECT_EQ(h.rt().shouldReplaceAdoptedTarget(c.candidate, c.candidateTransport, c.preferred), c.replace);
    }
}

TEST(DeviceRuntimeAdoptionTest, SessionGenerationMovesOnlyForANewSession) {
    auto slot = [](std::string transport, uint8_t slot, std::optional<uint16_t> product,
                   std::optional<std::string> serial) {
        return TargetSessionIdentity{std::move(transport),
                                     TargetSessionIdentity::Route::receiver(slot, product, std::move(serial))};
    };
    MonitoringHarness h;
    auto& runtime = h.rt();
    auto generation = [&] { return Peer::targetSessionGeneration(runtime); };

    runtime.commitTargetSessionIdentity(slot("hid:A", 2, std::nullopt, "1a2b3c4d"));
    EXPECT_EQ(generation(), 1);
    runtime.commitTargetSessionIdentity(slot("hid:A", 2, 0x4082, "1a2b3c4d"));
    EXPECT_EQ(generation(), 1);
    // The continued session keeps what it knew and learns the product id.
    EXPECT_EQ(Peer::lastCommittedTargetIdentity(runtime), slot("hid:A", 2, 0x4082, "1a2b3c4d"));
    runtime.commitTargetSessionIdentity(slot("hid:A", 2, 0x4082, "99999999"));
    EXPECT_EQ(generation(), 2);
    runtime.commitTargetSessionIdentity(slot("hid:A", 3, 0x4082, "99999999"));
    EXPECT_EQ(generation(), 3);
    runtime.commitTargetSessionIdentity(slot("hid:B", 3, 0x4082, "99999999"));
    EXPECT_EQ(generation(), 4);
    runtime.commitTargetSessionIdentity(TargetSessionIdentity{"hid:B", TargetSessionIdentity::Route::direct(0xB034)});
    EXPECT_EQ(generation(), 5);

    runtime.invalidateTargetSession();
    EXPECT_EQ(generation(), 6);
    runtime.invalidateTargetSession();
    EXPECT_EQ(generation(), 6);
    runtime.commitTargetSessionIdentity(slot("hid:A", 2, 0x4082, "1a2b3c4d"));
    EXPECT_EQ(generation(), 6);
}

// Two live mice of equal score in slots 1 and 3: slot 1 is adopted.
TEST(DeviceRuntimeAdoptionTest, ReceiverRunAdoptsTheLowerSlotOnAnEqualScore) {
    MonitoringHarness h;
    auto receiver = h.plugReceiver(nullptr);
    auto first = testing::slot2MouseProfile();
    auto third = testing::slot2MouseProfile();
    third.serial = {0x0A, 0x0B, 0x0C, 0x0D};
    receiver->pair(3, std::make_shared<sim::SimulatedMouse>(third));
    receiver->pair(1, std::make_shared<sim::SimulatedMouse>(first));
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 1);
    EXPECT_TRUE(Peer::target(h.rt()).activeTargetIsReceiverBacked);
}

// A Bluetooth mouse arriving after a receiver slot was adopted: replaced on a higher score, kept on
// an equal one, kept whatever the score when its run may not replace.
TEST(DeviceRuntimeAdoptionTest, LaterRunReplacesOrKeepsTheAdoptedSlot) {
    const struct {
        const char* name;
        bool bluetoothScoresHigher;
        bool allowsReplacing;
        bool preferBluetooth;
        bool replaced;
    } cases[] = {
        {"higher score", true, true, false, true},
        {"equal score", false, true, false, false},
        {"higher score, replacing not allowed", true, false, false, false},
        {"equal score, preferred transport", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink log;
        MonitoringHarness h;
        const auto slotMouse = c.bluetoothScoresHigher ? testing::slot2MouseProfile().withoutFeature(0x2201)
                                                       : equalScoringSlot2MouseProfile();
        h.plugReceiver(std::make_shared<sim::SimulatedMouse>(slotMouse));
        h.startMonitoring();
        h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
        h.settle();
        const auto receiverHandle = Peer::deviceHandle(h.rt());
        const auto receiverSession = Peer::targetSessionGeneration(h.rt());
        // The slot's mouse is known by the wireless product id its pairing record names.
        const auto adoptedProductID = slotMouse.wirelessProductID;
        ASSERT_EQ(Peer::target(h.rt()).productID, std::optional<uint16_t>(adoptedProductID));

        const auto profile = sim::SimulatedMouseProfile::makeDefault();
        h.plugBluetoothMouse(std::make_shared<sim::SimulatedMouse>(profile));
        h.runUntil([&] { return h.platform.manager->currentDevices().size() == 2; });
        const auto bluetooth = h.deviceWithProductID(profile.bluetoothProductID);
        h.rt().handleDeviceConnected(profile.bluetoothProductID, "Mouse", bluetooth, false, c.allowsReplacing,
                                     c.preferBluetooth ? std::optional(transportRuntimeID(bluetooth)) : std::nullopt);
        h.settle();

        const auto& target = Peer::target(h.rt());
        EXPECT_EQ(target.activeDeviceRef == bluetooth, c.replaced);
        EXPECT_EQ(Peer::deviceHandle(h.rt()) == receiverHandle, !c.replaced);
        EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), receiverSession + (c.replaced ? 1 : 0));
        EXPECT_EQ(hasLineStarting(log, "Keeping adopted PID=0x" + hexText(adoptedProductID) + " score="), !c.replaced);
        if (c.replaced) {
            EXPECT_EQ(target.connectionType, std::optional<std::string>("bluetooth"));
        }
        h.run(h.rt().stopMonitoring());
        h.runUntil([&] { return h.monitoring.isFinished(); });
    }
}

// No answering mouse. A receiver whose paired mouse is away lists the slot as paired, so the slot
// is a candidate that gives no features: installed idle, keeping its handle, with the no-features
// text. A receiver without any pairing has no candidate: released, with the no-response text.
// Kept either way: the receiver is where a mouse is paired. Only a mouse that does not answer is
// a fault; nothing paired is not.
TEST(DeviceRuntimeAdoptionTest, ReceiverWithoutAnsweringMouseIsKeptIdle) {
    for (const bool paired : {true, false}) {
        SCOPED_TRACE(paired ? "paired mouse away" : "nothing paired");
        MonitoringHarness h;
        std::shared_ptr<sim::SimulatedMouse> mouse;
        if (paired) {
            mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
            mouse->setOnline(false);
        }
        h.plugReceiver(mouse);
        h.startMonitoring();
        h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
        h.settle();
        EXPECT_FALSE(Peer::target(h.rt()).isConnected);
        EXPECT_EQ(Peer::runtimeError(h.rt()),
                  paired ? std::optional(h.rt().receiverNoFeaturesMessage(0xC52B)) : std::nullopt);
        EXPECT_NE(Peer::deviceHandle(h.rt()), nullptr);
        EXPECT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC52B));
        h.run(h.rt().stopMonitoring());
        h.runUntil([&] { return h.monitoring.isFinished(); });
    }
}

// The receiver's run installs the receiver idle and goes on probing its slow mouse; a Bluetooth
// mouse plugged in then commits in between and closes the runtime's receiver handle. The
// receiver's run still compares its mouse, with its own lease of the device.
TEST(DeviceRuntimeAdoptionTest, InterleavedRunsKeepTheirOwnHandles) {
    CapturingLogSink log;
    MonitoringHarness h;
    auto slow = std::make_shared<sim::SimulatedMouse>(equalScoringSlot2MouseProfile());
    auto direct = std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault());
    // Slow from the start: the run is seen idle while it waits for the mouse, whatever the load.
    slow->setLatency(std::chrono::milliseconds(500));
    h.plugReceiver(slow);
    h.startMonitoring();
    h.runUntil([&] {
        const auto& target = Peer::target(h.rt());
        return Peer::deviceHandle(h.rt()) && !target.isConnected;
    });
    ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC52B));
    h.plugBluetoothMouse(direct);
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    ASSERT_EQ(Peer::target(h.rt()).connectionType, std::optional<std::string>("bluetooth"));
    h.settle();

    EXPECT_TRUE(hasLineStarting(log, "Keeping adopted PID=0xB034 score="));
    EXPECT_EQ(Peer::target(h.rt()).connectionType, std::optional<std::string>("bluetooth"));
    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished(); });
}

} // namespace
} // namespace korvel::device_runtime_adoption_test

// Receiver feature recovery: when it is needed, what a complete, an incomplete, a failed and a
// superseded discovery leave behind, and its pauses, over a simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "sim/SimulatedMouse.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/InterceptingHIDDeviceHandle.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::device_runtime_feature_recovery_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using std::nullopt;
using Cache = std::map<uint16_t, uint8_t>;

const DeviceDescriptor batteryAndDPI{"M720", ConnectionType::unifyingReceiver, {0x1004, 0x2201}};

// The default simulated mouse in slot 2 of a Unifying receiver, adopted with only its battery
// feature known; its table lists battery and DPI.
class FeatureRecoveryTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    // Members initialise in declaration order, so the harness exists before make(), and the
    // runtime exists before `target` takes a reference into it.
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    // Set only inside SetUp's wrapper. Every request the runtime sends passes through it, so the
    // tests can count requests and run a hook before each one.
    std::shared_ptr<testing::InterceptingHIDDeviceHandle> handle;
    ActiveTargetState& target = Peer::target(runtime);

    void SetUp() override {
        testing::adoptInUnifyingSlot2(h, runtime, mouse, [this](std::shared_ptr<HIDDeviceHandle> base) {
            handle = std::make_shared<testing::InterceptingHIDDeviceHandle>(std::move(base));
            return handle;
        });
        target.isConnected = true;
        // Adoption's cache is cut back to the battery feature alone, so DPI, which the descriptor
        // lists, is missing and recovery has something to find.
        target.featureIndexCache = {{0x1004, index(0x1004)}};
        target.descriptor = batteryAndDPI;
    }

    // Dereferences without a check, so only features in the simulated mouse's table may be asked
    // for (0x1004, 0x2201, 0x0005 here).
    uint8_t index(uint16_t featureID) const { return *mouse->profile().featureIndex(featureID); }
    // Runs the recovery to its end. As the tests below show, it is true only when a discovery
    // completed and its indices were taken.
    bool recover() { return h.run(runtime.recoverReceiverFeaturesIfNeeded()); }
    std::optional<std::string> runtimeError() { return h.run(runtime.telemetrySnapshot()).runtimeError; }
};

TEST_F(FeatureRecoveryTest, IsNeededWhileAFeatureTheDeviceShouldHaveIsMissing) {
    // A known-feature set that names none of the features probed here. Both of its cases expect
    // the same answers as having no descriptor: only an empty cache needs recovery.
    const std::set<uint16_t> notProbed{0x1814};
    const struct {
        const char* name;
        bool authoritative;
        std::optional<std::set<uint16_t>> known;
        Cache cache;
        bool needed;
    } cases[] = {
        {"listed features missing", false, batteryAndDPI.knownFeatures, {{0x0001, 1}, {0x0005, 2}}, true},
        {"listed features cached", false, batteryAndDPI.knownFeatures, {{0x1004, 3}, {0x2201, 7}}, false},
        {"authoritative", true, batteryAndDPI.knownFeatures, {}, false},
        {"no descriptor, empty cache", false, nullopt, {}, true},
        {"no descriptor, a feature cached", false, nullopt, {{0x0001, 1}}, false},
        {"nothing probed is listed, empty cache", false, notProbed, {}, true},
        {"nothing probed is listed, a feature cached", false, notProbed, {{0x0001, 1}}, false},
    };
    // Each case sets both the flag and the cache, so no case depends on the one before. For
    // example, {0x0001, 0x0005} lacks both listed features and needs recovery, while an
    // authoritative flag says no even with an empty cache.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.featureIndexCacheIsAuthoritative = c.authoritative;
        target.featureIndexCache = c.cache;
        EXPECT_EQ(runtime.receiverFeatureRecoveryNeeded(c.known), c.needed);
    }
}

TEST_F(FeatureRecoveryTest, ProbesNothingForATargetItDoesNotApplyTo) {
    const ActiveTargetState adopted = target;
    const auto adoptedHandle = Peer::deviceHandle(runtime);
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"direct Bluetooth target", [&] { target.activeTargetIsReceiverBacked = false; }},
        {"product id unknown", [&] { target.activeTargetProductIDIsKnown = false; }},
        {"product id 0", [&] { target.productID = 0; }},
        {"a receiver as the target", [&] { target.productID = 0xC52B; }},
        {"no handle", [&] { Peer::deviceHandle(runtime).reset(); }},
        {"table complete", [&] { target.featureIndexCache[0x2201] = index(0x2201); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the adopted target and handle, then breaks exactly one condition.
        target = adopted;
        Peer::deviceHandle(runtime) = adoptedHandle;
        c.arrange();
        EXPECT_FALSE(recover());
        EXPECT_EQ(handle->requestCount(), 0u);
        // No attempt time is recorded either, so a skipped target leaves the recovery bookkeeping
        // untouched.
        EXPECT_EQ(Peer::lastReceiverFeatureRecoveryAttempt(runtime), nullopt);
    }
}

TEST_F(FeatureRecoveryTest, ACompleteDiscoveryReplacesIndicesAndRestartsTheButtonEvents) {
    // 0x3F is a wrong index for battery. 0x4100 is absent from the descriptor and is expected to
    // survive the discovery unchanged.
    target.featureIndexCache = {{0x1004, 0x3F}, {0x4100, 0x30}}; // a stale index, a feature only cached
    Peer::setReadings(runtime, {.runtimeError = "old"});
    Peer::receiverFeatureRecoveryFailureCount(runtime) = 2;
    const auto featureGeneration = Peer::featureGeneration(runtime);

    EXPECT_TRUE(recover());

    EXPECT_EQ(target.featureIndexCache.at(0x1004), index(0x1004));
    EXPECT_EQ(target.featureIndexCache.at(0x2201), index(0x2201));
    // Entries the discovery did not report are kept rather than dropped.
    EXPECT_EQ(target.featureIndexCache.at(0x4100), 0x30);
    EXPECT_TRUE(target.featureIndexCacheIsAuthoritative);
    EXPECT_EQ(target.descriptor, batteryAndDPI);
    EXPECT_EQ(Peer::featureGeneration(runtime), featureGeneration + 1);
    // The mutation epoch is expected to equal the new generation, not merely to change.
    EXPECT_EQ(Peer::featureMutationEpoch(runtime), featureGeneration + 1);
    EXPECT_TRUE(Peer::buttonEventTask(runtime)); // the mouse has 0x1B04
    EXPECT_EQ(runtimeError(), nullopt);
    EXPECT_EQ(Peer::lastReceiverFeatureRecoveryAttempt(runtime), nullopt);
    // A completed discovery resets the failure count from 2 to 0 and clears the old runtime error.
    EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), 0);
    EXPECT_EQ(Peer::receiverFeatureRecoveryInFlight(runtime), nullopt);
}

TEST_F(FeatureRecoveryTest, ThreeIncompleteDiscoveriesPauseTheRecoveryForThirtySeconds) {
    // With no answer to these lookups, the discovery ends incomplete. Features found on other
    // lookups, such as 0x8060, still go into the cache.
    handle->unansweredFeatureLookups = {0x0001, 0x2201}; // half asleep: no DPI, no full list
    EXPECT_FALSE(recover());
    EXPECT_EQ(runtimeError(), DeviceRuntime::receiverFeatureRecoveryIncompleteMessage);
    EXPECT_TRUE(target.featureIndexCache.contains(0x8060)); // what it found is kept
    EXPECT_FALSE(target.featureIndexCacheIsAuthoritative);
    // The cache grew, so the next attempt is a new signature and counts from 0.
    for (const int64_t count : {1, 2, 3}) {
        EXPECT_FALSE(recover());
        EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), count);
        EXPECT_EQ(Peer::receiverFeatureRecoveryInFlight(runtime), nullopt);
    }
    const auto deadline = h.platform.clock.now() + std::chrono::seconds(30);
    // The third incomplete attempt of one signature sets a 30 s backoff measured from the current
    // virtual time.
    EXPECT_EQ(Peer::receiverFeatureRecoveryBackoffUntil(runtime), deadline);

    const auto probed = handle->requestCount();
    // At 29,999 ms the deadline is not yet reached, so no request goes out. The extra 1 ms lands
    // exactly on the deadline, and probing resumes with the count restarted at 1 and the backoff
    // cleared.
    h.platform.clock.advance(std::chrono::milliseconds(29'999));
    EXPECT_FALSE(recover());
    EXPECT_EQ(handle->requestCount(), probed);

    h.platform.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(recover());
    EXPECT_GT(handle->requestCount(), probed);
    EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), 1);
    EXPECT_EQ(Peer::receiverFeatureRecoveryBackoffUntil(runtime), nullopt);
}

TEST_F(FeatureRecoveryTest, ThreeFailedDiscoveriesStopTheRecoveryUntilTheSignatureChanges) {
    mouse->setOnline(false);
    Peer::setReadings(runtime, {.runtimeError = "before"});
    const Cache cached = target.featureIndexCache;
    for (const int64_t count : {1, 2, 3}) {
        EXPECT_FALSE(recover());
        EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), count);
    }
    // Unlike incomplete discoveries, failed ones set no timed backoff. The error and cache stay as
    // they were, and even 5 minutes later nothing is probed.
    EXPECT_EQ(Peer::receiverFeatureRecoveryBackoffUntil(runtime), nullopt);
    EXPECT_EQ(runtimeError(), "before");
    EXPECT_EQ(target.featureIndexCache, cached);

    const auto probed = handle->requestCount();
    h.platform.clock.advance(std::chrono::minutes(5));
    EXPECT_FALSE(recover());
    EXPECT_EQ(handle->requestCount(), probed);

    // Adding a cache entry changes the signature, which is the only thing that lets probing start
    // again here.
    target.featureIndexCache[0x0005] = index(0x0005);
    EXPECT_FALSE(recover());
    EXPECT_GT(handle->requestCount(), probed);
    EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), 1);
}

TEST_F(FeatureRecoveryTest, ATargetThatMovedDuringTheProbeGetsNothing) {
    const auto adoptedHandle = Peer::deviceHandle(runtime);
    const struct {
        const char* name;
        std::function<void()> move;
    } cases[] = {
        {"rediscovery", [&] { runtime.advanceDiscoveryGeneration(); }},
        {"another slot", [&] { target.deviceIndex = 3; }},
        {"another product", [&] { target.productID = 0x4083; }},
        {"another device", [&] { target.activeDeviceRef.reset(); }},
        {"another handle", [&] { Peer::deviceHandle(runtime) = runtime.makeGatedHandle(h.platform.handle, "other"); }},
        {"no longer on a receiver", [&] { target.activeTargetIsReceiverBacked = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ActiveTargetState adopted = target;
        Peer::setReadings(runtime, {.runtimeError = "before"});
        const auto featureGeneration = Peer::featureGeneration(runtime);
        // The hook clears itself, so the move happens exactly once, just before the first probe
        // request.
        handle->beforeEachRequest = [&] {
            c.move();
            handle->beforeEachRequest = nullptr;
        };

        EXPECT_FALSE(recover());

        // Whatever the probe found is discarded: the cache, flag, generation and error match their
        // state before the move.
        EXPECT_EQ(target.featureIndexCache, adopted.featureIndexCache);
        EXPECT_FALSE(target.featureIndexCacheIsAuthoritative);
        EXPECT_EQ(Peer::featureGeneration(runtime), featureGeneration);
        EXPECT_EQ(Peer::receiverFeatureRecoveryInFlight(runtime), nullopt);
        EXPECT_EQ(runtimeError(), "before");
        // Restored so the next case starts from the adopted target and handle.
        target = adopted;
        Peer::deviceHandle(runtime) = adoptedHandle;
    }
}

TEST_F(FeatureRecoveryTest, ASecondRecoveryOfTheSameSignatureWaitsForNoProbeOfItsOwn) {
    std::optional<Task<bool>> second;
    // Starts a second recovery while the first is already probing the same signature.
    handle->beforeEachRequest = [&] {
        handle->beforeEachRequest = nullptr;
        second = spawnTask(h.platform.io.get_executor(), runtime.recoverReceiverFeaturesIfNeeded());
    };
    EXPECT_TRUE(recover());
    const auto oneProbe = handle->requestCount();
    ASSERT_TRUE(second);
    // The second one sends no request of its own and reports false, even though the first recovery
    // succeeded.
    EXPECT_FALSE(h.run(second->value()));
    EXPECT_EQ(handle->requestCount(), oneProbe);
}

} // namespace
} // namespace korvel::device_runtime_feature_recovery_test

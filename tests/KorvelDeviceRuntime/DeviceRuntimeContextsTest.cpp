// The runtime's report gates and operation contexts: which gate a handle gets, what a context
// holds, when it is superseded, and the pairing check of a receiver slot against the receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::device_runtime_contexts_test {
namespace {

using Peer = DeviceRuntimeTestPeer;

// Tests compare the returned gates by shared_ptr identity, so equal pointers mean the two handles
// share one gate object.
std::shared_ptr<HIDReportGate> gateOf(const std::shared_ptr<HIDDeviceHandle>& handle) {
    return std::dynamic_pointer_cast<GatedHIDDeviceHandle>(handle)->gate();
}

// The error kind of a failed call, or none when it passed.
std::optional<DeviceError::Kind> failureOf(const std::function<void()>& call) {
    // Only DeviceError is caught; any other exception escapes and fails the test instead of
    // reading as a pass.
    try {
        call();
    } catch (const DeviceError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(DeviceRuntimeContextsTest, HandlesOfOneTransportShareOneReportGate) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    const auto base = std::make_shared<testing::InertHIDDeviceHandle>();

    // The gate follows the transport id, not the base handle: a different base with the same id,
    // given once as a literal and once as std::string, still lands on the same gate.
    const auto receiver = runtime.makeGatedHandle(base, "hid:00000000000000A1");
    const auto sameReceiver =
        runtime.makeGatedHandle(std::make_shared<testing::InertHIDDeviceHandle>(), std::string("hid:00000000000000A1"));
    // Same base but a different id gives a separate gate.
    const auto mouse = runtime.makeGatedHandle(base, "hid:00000000000000B2");
    // Handles without a transport id all share one common gate, which is distinct from every keyed
    // gate.
    const auto unscoped = runtime.makeGatedHandle(base, std::nullopt);
    const auto otherUnscoped = runtime.makeGatedHandle(base, std::nullopt);

    EXPECT_EQ(gateOf(receiver), gateOf(sameReceiver));
    EXPECT_NE(gateOf(receiver), gateOf(mouse));
    EXPECT_EQ(gateOf(unscoped), gateOf(otherUnscoped));
    EXPECT_NE(gateOf(unscoped), gateOf(receiver));
    EXPECT_NE(receiver, sameReceiver) << "a new handle each time";
    const auto gated = std::dynamic_pointer_cast<GatedHIDDeviceHandle>(receiver);
    EXPECT_EQ(gated->base(), base);
    EXPECT_FALSE(gated->respectsCancellation()) << "the runtime's own requests are not cut by cancellation";
}

// A Bluetooth mouse adopted directly, with DPI at feature index 9.
class DirectTargetContextsTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<testing::InertHIDDeviceHandle> base = std::make_shared<testing::InertHIDDeviceHandle>();

    // Adopts the mouse with a feature cache of 0x2201 at index 9 and 0x0005 at index 4; the loop
    // test below calls it again to re-adopt between cases.
    void SetUp() override { testing::adoptDirectTarget(runtime, base, {{0x2201, 9}, {0x0005, 4}}); }
};

TEST_F(DirectTargetContextsTest, WithoutAHandleThereIsNoContext) {
    // With the handle cleared, both throwing forms fail with receiverNotFound, while the optional
    // form returns nullopt instead of throwing.
    Peer::deviceHandle(runtime).reset();
    EXPECT_EQ(failureOf([&] { runtime.makeOperationContext(); }), DeviceError::Kind::receiverNotFound);
    // The feature form is awaited through the harness's run, so its error is checked around that
    // call.
    EXPECT_EQ(failureOf([&] { h.run(runtime.makeFeatureOperationContext(0x2201)); }),
              DeviceError::Kind::receiverNotFound);
    EXPECT_EQ(runtime.optionalFeatureOperationContext(0x2201), std::nullopt);
}

TEST_F(DirectTargetContextsTest, EachMovedCounterOrTargetFieldSupersedesTheContext) {
    // contextFails says whether the runtime-side check rejects the context after the move;
    // epochsFail says whether the static epoch-only check does. Discovery generation trips both,
    // feature generation trips only epochs, and the handle and target fields trip only the context
    // check.
    const struct {
        const char* name;
        std::function<void(DeviceRuntime&)> move;
        bool contextFails;
        bool epochsFail;
    } cases[] = {
        {"nothing moved", [](DeviceRuntime&) {}, false, false},
        {"discovery generation", [](DeviceRuntime& r) { r.advanceDiscoveryGeneration(); }, true, true},
        {"feature generation only", [](DeviceRuntime& r) { r.advanceFeatureGeneration(); }, false, true},
        {"handle replaced by an equal one",
         [](DeviceRuntime& r) {
             // The new gated handle wraps the same base under the same transport id, yet the case
             // still expects supersession, since each makeGatedHandle call yields a new handle.
             auto same = std::dynamic_pointer_cast<GatedHIDDeviceHandle>(Peer::deviceHandle(r))->base();
             Peer::deviceHandle(r) = r.makeGatedHandle(same, "hid:00000000000000B2");
         },
         true, false},
        {"handle gone", [](DeviceRuntime& r) { Peer::deviceHandle(r).reset(); }, true, false},
        {"other HID device", [](DeviceRuntime& r) { Peer::target(r).activeDeviceRef = testing::makeDeviceRef(); }, true,
         false},
        {"no HID device", [](DeviceRuntime& r) { Peer::target(r).activeDeviceRef.reset(); }, true, false},
        {"transport identity", [](DeviceRuntime& r) { Peer::target(r).activeTransportIdentity = "location-1"; }, true,
         false},
        {"product id", [](DeviceRuntime& r) { Peer::target(r).productID = 0xB023; }, true, false},
        {"transport product id", [](DeviceRuntime& r) { Peer::target(r).activeTransportProductID.reset(); }, true,
         false},
        {"device index", [](DeviceRuntime& r) { Peer::target(r).deviceIndex = 1; }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-adopting before each case means a case starts from a fresh target rather than from
        // the fields and handle the previous case moved.
        SetUp();
        const auto context = runtime.makeOperationContext();
        c.move(runtime);
        const auto superseded = std::optional(DeviceError::Kind::operationSuperseded);
        EXPECT_EQ(failureOf([&] { runtime.ensureOperationContextCurrent(context); }),
                  c.contextFails ? superseded : std::nullopt);
        // This static check sees only the context, so it catches generation changes but not
        // changes to the runtime's target or handle.
        EXPECT_EQ(failureOf([&] { DeviceRuntime::ensureOperationEpochsCurrent(context); }),
                  c.epochsFail ? superseded : std::nullopt);
    }
}

TEST_F(DirectTargetContextsTest, FeatureContextsLookTheFeatureUpWithoutAnyRequest) {
    // The index comes from the cache seeded in SetUp; the inert handle is not asked for it.
    const auto dpi = h.run(runtime.makeFeatureOperationContext(0x2201));
    EXPECT_EQ(dpi.featureIndex, 9);
    EXPECT_EQ(dpi.device.handle, Peer::deviceHandle(runtime));
    EXPECT_EQ(dpi.device.productID, 0xB034);
    // 0xFF is the device index the direct adoption gives the mouse; a receiver slot would carry
    // its slot number.
    EXPECT_EQ(dpi.device.deviceIndex, 0xFF);

    // A try block instead of failureOf so the error payload can be inspected as well as the kind.
    try {
        h.run(runtime.makeFeatureOperationContext(0x1B04));
        ADD_FAILURE() << "no context for a feature the device did not report";
    } catch (const DeviceError& error) {
        ASSERT_EQ(error.kind(), DeviceError::Kind::featureNotFound);
        // The payload names the feature id that was asked for.
        EXPECT_EQ(std::get<DeviceError::FeatureNotFound>(error.payload()).featureId, 0x1B04);
    }
    EXPECT_EQ(runtime.optionalFeatureOperationContext(0x0005)->featureIndex, 4);
    EXPECT_EQ(runtime.optionalFeatureOperationContext(0x1B04), std::nullopt);

    // A context the caller took earlier is looked up as it was taken.
    const auto earlier = runtime.makeOperationContext();
    Peer::target(runtime).featureIndexCache[0x1B04] = 12;
    // The earlier context misses 0x1B04 even though the cache now holds it, while 0x2201, present
    // when the context was taken, still resolves to 9.
    EXPECT_EQ(failureOf([&] { h.run(runtime.featureOperationContext(0x1B04, earlier)); }),
              DeviceError::Kind::featureNotFound);
    EXPECT_EQ(h.run(runtime.featureOperationContext(0x2201, earlier)).featureIndex, 9);
}

// Starts from the default mouse profile and overrides only the wireless product id and serial, so
// two mice can differ by serial alone.
std::shared_ptr<sim::SimulatedMouse> pairedMouse(uint16_t wirelessPID, std::array<uint8_t, 4> serial) {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = wirelessPID;
    profile.serial = serial;
    return std::make_shared<sim::SimulatedMouse>(profile);
}

TEST(DeviceRuntimeContextsTest, AReceiverSlotIsCheckedAgainstTheReceiversPairingBeforeAFeatureContext) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    auto receiver = testing::adoptInUnifyingSlot2(h, runtime, pairedMouse(0x4082, {0x1A, 0x2B, 0x3C, 0x4D}));
    auto& target = Peer::target(runtime);
    // The cache is replaced so the lookup has 0x2201 at index 9 without asking the mouse.
    target.featureIndexCache = {{0x2201, 9}};

    EXPECT_EQ(h.run(runtime.makeFeatureOperationContext(0x2201)).featureIndex, 9);

    // Another mouse now answers in slot 2.
    receiver->unpair(2);
    // The new mouse keeps wireless product id 0x4082 and differs only in serial, so the check must
    // tell paired devices apart by more than the product id.
    receiver->pair(2, pairedMouse(0x4082, {0x99, 0x88, 0x77, 0x66}));
    // The throwing feature form compares slot 2's pairing with the adopted target before using the
    // cache, and fails as superseded.
    EXPECT_EQ(failureOf([&] { h.run(runtime.makeFeatureOperationContext(0x2201)); }),
              DeviceError::Kind::operationSuperseded);
    EXPECT_EQ(runtime.optionalFeatureOperationContext(0x2201)->featureIndex, 9) << "the optional form does not verify";
}

} // namespace
} // namespace korvel::device_runtime_contexts_test

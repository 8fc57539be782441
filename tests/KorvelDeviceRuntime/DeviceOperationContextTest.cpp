/*
 * Tests the two staleness checks of DeviceOperationContext. ensureEpochsCurrent() compares the
 * epoch values the context captured with the live mutation epochs it shares. ensureCurrent()
 * compares the captured target with the runtime's present target. A stale check throws DeviceError
 * of kind operationSuperseded, which isSuperseded() turns into true. Each case builds a fresh
 * ContextFixture whose context matches its present target and epochs exactly, then moves one
 * thing.
 */
#include "KorvelDeviceRuntime/DeviceOperationContext.h"

#include "KorvelServices/DeviceError.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::device_operation_context_test {
namespace {

// Returns false when the check returns normally and also for a DeviceError of any other kind. An
// exception of another type escapes and fails the test.
bool isSuperseded(const std::function<void()>& check) {
    try {
        check();
        return false;
    } catch (const DeviceError& error) {
        return error.kind() == DeviceError::Kind::operationSuperseded;
    }
}

// A receiver-slot operation and the runtime's target as it was when the operation started.
struct ContextFixture {
    // The epochs are shared objects, so a setValue() on the fixture's pointer is what the context
    // later reads as the live value.
    std::shared_ptr<DeviceMutationEpoch> mutationEpoch = DeviceMutationEpoch::make();
    std::shared_ptr<DeviceMutationEpoch> featureMutationEpoch = DeviceMutationEpoch::make();
    DeviceOperationContext::PresentTarget present{std::make_shared<testing::InertHIDDeviceHandle>(),
                                                  testing::makeDeviceRef(),
                                                  "serial-00000000000000AB",
                                                  uint16_t{0x4082},
                                                  uint16_t{0xC52B},
                                                  2};
    DeviceOperationContext context;

    // Both epochs are set to the same values, 3 and 5, that are passed below as the captured ones,
    // so an untouched fixture passes both checks.
    ContextFixture() {
        mutationEpoch->setValue(3);
        featureMutationEpoch->setValue(5);
        // The target arguments are copied from present member by member, so they start out equal.
        // The feature map {0x2201: 9}, 0x0F and 0x8061 have no counterpart in PresentTarget, and
        // no case here changes them.
        context = DeviceOperationContext{3,
                                         mutationEpoch,
                                         5,
                                         featureMutationEpoch,
                                         present.handle,
                                         present.deviceRef,
                                         present.transportIdentity,
                                         present.productID,
                                         present.transportProductID,
                                         present.deviceIndex,
                                         {{0x2201, 9}},
                                         0x0F,
                                         0x8061};
    }
};

TEST(DeviceOperationContextTest, UnchangedContextPassesBothChecks) {
    ContextFixture f;
    EXPECT_NO_THROW(f.context.ensureEpochsCurrent());
    EXPECT_NO_THROW(f.context.ensureCurrent(f.present));
}

TEST(DeviceOperationContextTest, EachMovedFieldAloneSupersedesTheContext) {
    const struct {
        const char* name;
        std::function<void(ContextFixture&)> change;
    } cases[] = {
        {"discovery generation advanced", [](ContextFixture& f) { f.mutationEpoch->setValue(4); }},
        {"handle gone", [](ContextFixture& f) { f.present.handle.reset(); }},
        // Equal in every property, but another open session.
        {"handle replaced by an equal one",
         [](ContextFixture& f) { f.present.handle = std::make_shared<testing::InertHIDDeviceHandle>(); }},
        {"device replaced", [](ContextFixture& f) { f.present.deviceRef = testing::makeDeviceRef(); }},
        {"device gone", [](ContextFixture& f) { f.present.deviceRef.reset(); }},
        {"transport identity changed",
         [](ContextFixture& f) { f.present.transportIdentity = "serial-00000000000000AC"; }},
        {"transport identity gone", [](ContextFixture& f) { f.present.transportIdentity.reset(); }},
        {"product id changed", [](ContextFixture& f) { f.present.productID = 0x405E; }},
        {"product id gone", [](ContextFixture& f) { f.present.productID.reset(); }},
        {"transport product id changed", [](ContextFixture& f) { f.present.transportProductID = 0xC548; }},
        {"device index changed", [](ContextFixture& f) { f.present.deviceIndex = 3; }},
    };
    // Each case gets its own fixture, so exactly one field differs from what the context captured.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextFixture f;
        c.change(f);
        // The "handle replaced by an equal one" case shows that handles are compared as objects,
        // not by their properties.
        EXPECT_TRUE(isSuperseded([&] { f.context.ensureCurrent(f.present); }));
    }
}

TEST(DeviceOperationContextTest, EpochCheckFollowsBothMirrorsButTargetCheckOnlyTheDiscoveryOne) {
    ContextFixture onlyFeatures;
    // The live feature epoch is now 6 against the captured 5.
    onlyFeatures.featureMutationEpoch->setValue(6);
    EXPECT_TRUE(isSuperseded([&] { onlyFeatures.context.ensureEpochsCurrent(); }));
    // ensureCurrent() does not look at the feature epoch, so only ensureEpochsCurrent() notices
    // this change.
    EXPECT_NO_THROW(onlyFeatures.context.ensureCurrent(onlyFeatures.present));

    ContextFixture discovery;
    discovery.mutationEpoch->setValue(4);
    EXPECT_TRUE(isSuperseded([&] { discovery.context.ensureEpochsCurrent(); }));
    // The discovery epoch feeds both checks: 4 against the captured 3 fails each.
    EXPECT_TRUE(isSuperseded([&] { discovery.context.ensureCurrent(discovery.present); }));
}

} // namespace
} // namespace korvel::device_operation_context_test

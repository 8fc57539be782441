/*
 * Unit tests for the mouse acceleration service over an in-memory back-end that records every call
 * it gets as a string. They fix the conversions of MouseAccelerationValue: a value becomes a fixed
 * point with 65536 per unit, clamped between off and 3.0, and separately a preference value. They
 * also fix the error texts and error equality, plus the exact call sequence of each read and
 * write. A read finds the service, reads the parameters dictionary and releases the service. A
 * write does that check, then looks up again, sets the mouse key, the pointer key and the
 * preference, synchronises, and undoes the first key if the second fails.
 */
#include "Korvel/state/MouseAccelerationService.h"
#include "platform/acceleration/InMemoryMouseAccelerationBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::mouse_acceleration_service_test {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// IOKit's kIOReturnNotPermitted and kIOReturnBusy, as a system returns them.
constexpr std::int32_t notPermittedCode = -536870174;
constexpr std::int32_t busyCode = -536870187;

using Calls = std::vector<std::string>;

// Takes the first list by value, so writePreamble itself is never changed, and returns the
// preamble followed by a case's own calls.
Calls concatenatedCalls(Calls first, const Calls& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Errors are also compared as text, so a failed expectation prints a readable message; no error
// maps to nullopt, which makes "no throw" comparable too.
std::optional<std::string> errorText(const std::optional<MouseAccelerationServiceError>& error) {
    return error ? std::optional<std::string>(error->what()) : std::nullopt;
}

// The write's own support check, then its second look-up with the read of what the keys hold.
const Calls writePreamble{"find", "read HIDParameters", "release", "find", "read HIDParameters"};

} // namespace

// One unit is 65536, so 1.5 becomes 1.5 × 65536 = 98304. Zero, negatives and minus infinity all
// become -65536, which is off. Anything above 3.0, including infinity and NaN, is held at 3 ×
// 65536 = 196608.
TEST(MouseAccelerationValueTest, ConvertsToFixedPoint) {
    const struct {
        double value;
        std::int32_t fixedPoint;
    } cases[] = {
        {0.0, -65536},
        {-0.5, -65536},
        {-infinity, -65536},
        {0.5, 32768},
        {1.25, 81920},
        {1.5, 98304},
        {0.6875, 45056},
        {2.9999, 196601},
        {3.0, 196608},
        {4.0, 196608},
        {infinity, 196608},
        {notANumber, 196608},
        // Halves round away from zero: 0.5 / 65536 and 1.5 / 65536.
        {1.0 / 131072, 1},
        {3.0 / 131072, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Non-whole products are rounded: 2.9999 × 65536 = 196601.45 gives 196601.
        EXPECT_EQ(MouseAccelerationValue::hidFixedPoint(c.value), c.fixedPoint);
    }
}

// The preference writes off as -1.0. Any value not above zero, signed zero and minus infinity
// included, maps there; values above 3.0 and NaN clamp to 3.0; 0.25 and 1.5 pass unchanged.
TEST(MouseAccelerationValueTest, ConvertsToThePreferenceValue) {
    const struct {
        double value;
        double preference;
    } cases[] = {
        {0.0, -1.0}, {-0.0, -1.0}, {-2.0, -1.0}, {-infinity, -1.0}, {0.25, 0.25},
        {1.5, 1.5},  {3.0, 3.0},   {4.0, 3.0},   {infinity, 3.0},   {notANumber, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(MouseAccelerationValue::preferenceValue(c.value), c.preference);
    }
}

// The reverse divides by 65536, so 45056 / 65536 = 0.6875. Every fixed point at or below zero
// reads as 0.0, and there is no upper clamp, so 262144 reads as 4.0.
TEST(MouseAccelerationValueTest, ConvertsFromFixedPoint) {
    const struct {
        std::int64_t fixedPoint;
        double value;
    } cases[] = {
        {45056, 0.6875}, {-65536, 0.0}, {-1, 0.0}, {0, 0.0}, {98304, 1.5}, {196608, 3.0}, {262144, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixedPoint);
        EXPECT_EQ(MouseAccelerationValue::value(c.fixedPoint), c.value);
    }
}

// Each kind has its own text, and writeFailed embeds its code. Equality compares kind and code, so
// two writeFailed errors differ only by code; code() is empty for kinds that carry none.
TEST(MouseAccelerationServiceErrorTest, TextsAndEquality) {
    using Error = MouseAccelerationServiceError;
    EXPECT_STREQ(Error::writeFailed(-536870174).what(),
                 "The desktop rejected the pointer acceleration write: -536870174.");
    EXPECT_STREQ(Error::writeFailed(5).what(), "The desktop rejected the pointer acceleration write: 5.");
    EXPECT_STREQ(Error::hidSystemUnavailable().what(), "Korvel could not find the desktop's mouse settings.");
    EXPECT_STREQ(Error::unsupported().what(),
                 "The desktop did not report pointer acceleration support for this mouse.");

    EXPECT_EQ(Error::writeFailed(5), Error::writeFailed(5));
    EXPECT_NE(Error::writeFailed(5), Error::writeFailed(6));
    EXPECT_NE(Error::unsupported(), Error::hidSystemUnavailable());
    EXPECT_EQ(Error::writeFailed(5).code(), 5);
    EXPECT_EQ(Error::unsupported().code(), std::nullopt);
}

// These are the names a service gets when built from a back-end alone; the call strings in the
// tests below use the same keys.
TEST(MouseAccelerationServiceTest, DefaultNames) {
    const MouseAccelerationService service(std::make_shared<InMemoryMouseAccelerationBackend>());
    EXPECT_EQ(service.parametersKey(), "HIDParameters");
    EXPECT_EQ(service.mouseAccelerationKey(), "HIDMouseAcceleration");
    EXPECT_EQ(service.pointerAccelerationKey(), "HIDPointerAcceleration");
    EXPECT_EQ(service.mouseScalingPreference(), "com.apple.mouse.scaling");
}

// The mouse key wins and the pointer key is the fallback. A key holding a non-number counts as
// absent, and unrelated keys such as a tracking key give no support. With no service found,
// nothing is read or released, and the log shows only "find: none".
TEST(MouseAccelerationServiceTest, ReadsTheStateFromTheParameters) {
    const MouseAccelerationState unsupported{false, std::nullopt};
    const Calls lookedUp{"find", "read HIDParameters", "release"};
    const struct {
        const char* name;
        bool servicePresent;
        std::optional<MouseAccelerationParameters> parameters;
        MouseAccelerationState state;
        Calls calls;
    } cases[] = {
        {"no service",
         false,
         MouseAccelerationParameters{{"HIDMouseAcceleration", 65536}},
         unsupported,
         {"find: none"}},
        {"no parameters dictionary", true, std::nullopt, unsupported, lookedUp},
        {"empty dictionary", true, MouseAccelerationParameters{}, unsupported, lookedUp},
        {"only the pointer key",
         true,
         MouseAccelerationParameters{{"HIDPointerAcceleration", 45056}},
         {true, 0.6875},
         lookedUp},
        {"mouse key off", true, MouseAccelerationParameters{{"HIDMouseAcceleration", -65536}}, {true, 0.0}, lookedUp},
        {"the mouse key wins",
         true,
         MouseAccelerationParameters{{"HIDMouseAcceleration", 98304}, {"HIDPointerAcceleration", 45056}},
         {true, 1.5},
         lookedUp},
        {"a mouse key that is not a number falls back",
         true,
         MouseAccelerationParameters{{"HIDMouseAcceleration", std::nullopt}, {"HIDPointerAcceleration", 45056}},
         {true, 0.6875},
         lookedUp},
        {"no key is a number", true,
         MouseAccelerationParameters{{"HIDMouseAcceleration", std::nullopt}, {"HIDPointerAcceleration", std::nullopt}},
         unsupported, lookedUp},
        {"other entries only", true, MouseAccelerationParameters{{"HIDTrackingAcceleration", 45056}}, unsupported,
         lookedUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backend = std::make_shared<InMemoryMouseAccelerationBackend>();
        backend->setServicePresent(c.servicePresent);
        backend->setParameters(c.parameters);
        MouseAccelerationService service(backend);

        EXPECT_EQ(service.readAccelerationState(), c.state);
        EXPECT_EQ(backend->calls(), c.calls);
        // Zero live services after each case shows every successful find was released, on the
        // supported and the unsupported paths alike.
        EXPECT_EQ(backend->liveServiceCount(), 0);
    }
}

// After both keys succeed, the preference is written from preferenceValue, so 4.0 is written as 3.
// In "a first key without a number", the mouse key is restored to 45056, the value the read
// resolved through the pointer-key fallback, because its own value was not a number. NaN is
// refused with invalidValueCode before any lookup, so no calls are recorded. An unsupported
// dictionary stops the write after the support check's three calls.
TEST(MouseAccelerationServiceTest, WritesBothKeysThenThePreference) {
    using Error = MouseAccelerationServiceError;
    const MouseAccelerationParameters halfway{{"HIDMouseAcceleration", 32768}, {"HIDPointerAcceleration", 32768}};
    const struct {
        const char* name;
        MouseAccelerationParameters before;
        double value;
        std::optional<std::int32_t> mouseKeyFailure;
        std::optional<std::int32_t> pointerKeyFailure;
        std::optional<Error> error;
        Calls calls;
        MouseAccelerationParameters after;
    } cases[] = {
        {"off",
         halfway,
         0.0,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         concatenatedCalls(writePreamble, {"set HIDMouseAcceleration -65536", "set HIDPointerAcceleration -65536",
                                           "preference com.apple.mouse.scaling -1", "synchronise", "release"}),
         {{"HIDMouseAcceleration", -65536}, {"HIDPointerAcceleration", -65536}}},
        {"one and a half",
         halfway,
         1.5,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         concatenatedCalls(writePreamble, {"set HIDMouseAcceleration 98304", "set HIDPointerAcceleration 98304",
                                           "preference com.apple.mouse.scaling 1.5", "synchronise", "release"}),
         {{"HIDMouseAcceleration", 98304}, {"HIDPointerAcceleration", 98304}}},
        {"beyond the maximum",
         halfway,
         4.0,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         concatenatedCalls(writePreamble, {"set HIDMouseAcceleration 196608", "set HIDPointerAcceleration 196608",
                                           "preference com.apple.mouse.scaling 3", "synchronise", "release"}),
         {{"HIDMouseAcceleration", 196608}, {"HIDPointerAcceleration", 196608}}},
        {"the first key fails: nothing more is written", halfway, 1.5, notPermittedCode, std::nullopt,
         Error::writeFailed(notPermittedCode),
         concatenatedCalls(writePreamble, {"set HIDMouseAcceleration 98304: -536870174", "release"}), halfway},
        {"both keys would fail: the first code", halfway, 1.5, notPermittedCode, busyCode,
         Error::writeFailed(notPermittedCode),
         concatenatedCalls(writePreamble, {"set HIDMouseAcceleration 98304: -536870174", "release"}), halfway},
        {"the second key fails: the first is set back", halfway, 1.5, std::nullopt, busyCode,
         Error::writeFailed(busyCode),
         concatenatedCalls(writePreamble,
                           {"set HIDMouseAcceleration 98304", "set HIDPointerAcceleration 98304: -536870187",
                            "set HIDMouseAcceleration 32768", "release"}),
         halfway},
        {"a first key without a number is set back to the value read",
         {{"HIDMouseAcceleration", std::nullopt}, {"HIDPointerAcceleration", 45056}},
         1.5,
         std::nullopt,
         busyCode,
         Error::writeFailed(busyCode),
         concatenatedCalls(writePreamble,
                           {"set HIDMouseAcceleration 98304", "set HIDPointerAcceleration 98304: -536870187",
                            "set HIDMouseAcceleration 45056", "release"}),
         {{"HIDMouseAcceleration", 45056}, {"HIDPointerAcceleration", 45056}}},
        {"not a number is refused before anything",
         halfway,
         notANumber,
         std::nullopt,
         std::nullopt,
         Error::writeFailed(Error::invalidValueCode),
         {},
         halfway},
        {"unsupported: no key is a number",
         {{"HIDMouseAcceleration", std::nullopt}},
         1.5,
         std::nullopt,
         std::nullopt,
         Error::unsupported(),
         {"find", "read HIDParameters", "release"},
         {{"HIDMouseAcceleration", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backend = std::make_shared<InMemoryMouseAccelerationBackend>();
        backend->setParameters(c.before);
        // failWrites makes the back-end return the given code for writes of that key. When both
        // keys have a failure set, the pointer key is never attempted, so only the first code
        // surfaces.
        if (c.mouseKeyFailure) backend->failWrites("HIDMouseAcceleration", *c.mouseKeyFailure);
        if (c.pointerKeyFailure) backend->failWrites("HIDPointerAcceleration", *c.pointerKeyFailure);
        MouseAccelerationService service(backend);

        // An optional error lets the same comparison cover the cases that throw and the ones that
        // don't.
        std::optional<Error> error;
        try {
            service.writeAcceleration(c.value);
        } catch (const Error& thrown) {
            error = thrown;
        }
        EXPECT_EQ(error, c.error);
        // The texts carry kind and code in a form a failure shows readably.
        EXPECT_EQ(errorText(error), errorText(c.error));
        EXPECT_EQ(backend->calls(), c.calls);
        EXPECT_EQ(backend->parameters(), c.after);
        EXPECT_EQ(backend->liveServiceCount(), 0);
    }
}

// removeServiceAfterLookups(n) lets n finds succeed. With 0, the support check itself finds
// nothing, which is reported as unsupported. With 1, the check passes and the second find fails,
// which is reported as hidSystemUnavailable.
TEST(MouseAccelerationServiceTest, WriteWithoutTheService) {
    const struct {
        const char* name;
        int lookupsBeforeRemoval;
        MouseAccelerationServiceError error;
        std::vector<std::string> calls;
    } cases[] = {
        {"no service at all", 0, MouseAccelerationServiceError::unsupported(), {"find: none"}},
        {"gone after the support check",
         1,
         MouseAccelerationServiceError::hidSystemUnavailable(),
         {"find", "read HIDParameters", "release", "find: none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backend = std::make_shared<InMemoryMouseAccelerationBackend>();
        backend->setParameters(MouseAccelerationParameters{{"HIDMouseAcceleration", 65536}});
        backend->removeServiceAfterLookups(c.lookupsBeforeRemoval);
        MouseAccelerationService service(backend);

        try {
            service.writeAcceleration(1.0);
            ADD_FAILURE() << "the write did not fail";
        } catch (const MouseAccelerationServiceError& error) {
            EXPECT_EQ(error, c.error);
            EXPECT_STREQ(error.what(), c.error.what());
        }
        EXPECT_EQ(backend->calls(), c.calls);
    }
}

// 2.25 × 65536 = 147456 is whole, so it reads back exactly. -1.0 is written as off and reads back
// as 0.0, not as a negative value.
TEST(MouseAccelerationServiceTest, AWrittenValueReadsBack) {
    const auto backend = std::make_shared<InMemoryMouseAccelerationBackend>();
    backend->setParameters(MouseAccelerationParameters{{"HIDPointerAcceleration", 45056}});
    MouseAccelerationService service(backend);

    service.writeAcceleration(2.25);
    EXPECT_EQ(service.readAccelerationState(), (MouseAccelerationState{true, 2.25}));
    service.writeAcceleration(-1.0);
    EXPECT_EQ(service.readAccelerationState(), (MouseAccelerationState{true, 0.0}));
}

} // namespace korvel::mouse_acceleration_service_test

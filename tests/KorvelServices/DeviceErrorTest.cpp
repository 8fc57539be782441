/*
 * Tests that each DeviceError factory yields the expected message through both errorDescription
 * and what(), which errors count as permission errors, and that a caught error exposes its kind
 * and a std::variant payload. The tables run under SCOPED_TRACE, so a failure names its row.
 */
#include "KorvelServices/DeviceError.h"

#include <gtest/gtest.h>

namespace korvel::device_error_test {
namespace {

// Numbers are formatted per kind. An open failure prints its code as signed decimal, so the
// unsigned status 0xE00000C1 appears as -536870719. Feature ids print as 0x plus four upper-case
// hex digits. Rejection codes 1 to 8 have names, and any other code from 0x00 to 0xFF prints as 0x
// plus two upper-case hex digits. rollbackFailed wraps both texts in parentheses even when they
// are empty.
TEST(DeviceErrorTest, DescribesEveryCase) {
    const struct {
        const char* name;
        DeviceError error;
        const char* text;
    } cases[] = {
        {"open failed, negative code keeps its sign", DeviceError::deviceOpenFailed(-1),
         "Failed to open device (error -1)"},
        {"open failed, zero", DeviceError::deviceOpenFailed(0), "Failed to open device (error 0)"},
        {"open failed, not permitted status", DeviceError::deviceOpenFailed(static_cast<int32_t>(0xE00000C1u)),
         "Failed to open device (error -536870719)"},
        {"feature id zero-padded", DeviceError::featureNotFound(0x0005), "Feature 0x0005 not supported"},
        {"feature id upper case", DeviceError::featureNotFound(0x1b04), "Feature 0x1B04 not supported"},
        {"rejected: unknown function", DeviceError::settingRejected(1), "Device rejected setting: unknown function"},
        {"rejected: invalid argument", DeviceError::settingRejected(2), "Device rejected setting: invalid argument"},
        {"rejected: out of range", DeviceError::settingRejected(3), "Device rejected setting: out of range"},
        {"rejected: hardware error", DeviceError::settingRejected(4), "Device rejected setting: hardware error"},
        {"rejected: not allowed", DeviceError::settingRejected(5), "Device rejected setting: not allowed"},
        {"rejected: invalid feature index", DeviceError::settingRejected(6),
         "Device rejected setting: invalid feature index"},
        {"rejected: invalid function", DeviceError::settingRejected(7), "Device rejected setting: invalid function"},
        {"rejected: busy", DeviceError::settingRejected(8), "Device rejected setting: busy"},
        {"rejected: zero", DeviceError::settingRejected(0), "Device rejected setting: error 0x00"},
        {"rejected: nine", DeviceError::settingRejected(9), "Device rejected setting: error 0x09"},
        {"rejected: upper-case hex", DeviceError::settingRejected(0x0A), "Device rejected setting: error 0x0A"},
        {"rejected: largest", DeviceError::settingRejected(0xFF), "Device rejected setting: error 0xFF"},
        {"rollback with texts", DeviceError::rollbackFailed("Device command failed", "Device communication timed out"),
         "Device update failed (Device command failed); restoring the previous state also failed (Device "
         "communication timed out)"},
        {"rollback with empty texts", DeviceError::rollbackFailed("", ""),
         "Device update failed (); restoring the previous state also failed ()"},
        {"receiver not found", DeviceError::receiverNotFound(), "No receiver found"},
        {"permission denied", DeviceError::permissionDenied(), "Permission denied - enable device access"},
        {"unexpected response", DeviceError::unexpectedResponse(), "Unexpected response from device"},
        {"shutting down", DeviceError::shuttingDown(), "Service is shutting down"},
        {"timeout", DeviceError::hidTimeout(), "Device communication timed out"},
        {"command failed", DeviceError::hidCommandFailed(), "Device command failed"},
        {"no device", DeviceError::noDeviceFound(), "No paired device found on receiver"},
        {"profile not found", DeviceError::profileNotFound(), "Profile not found"},
        {"superseded", DeviceError::operationSuperseded(), "The active device or operation changed before completion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // what() must return the same text as errorDescription, compared as C strings.
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

// Only the denied case and that one open status count. Another status, 0, -1 and unrelated kinds
// do not.
TEST(DeviceErrorTest, PermissionErrorsAreTheDeniedCaseAndTheNotPermittedStatus) {
    const struct {
        const char* name;
        DeviceError error;
        bool isPermissionError;
    } cases[] = {
        {"permission denied", DeviceError::permissionDenied(), true},
        {"open failed, not permitted", DeviceError::deviceOpenFailed(static_cast<int32_t>(0xE00000C1u)), true},
        {"open failed, other status", DeviceError::deviceOpenFailed(static_cast<int32_t>(0xE00002C5u)), false},
        {"open failed, zero", DeviceError::deviceOpenFailed(0), false},
        {"open failed, minus one", DeviceError::deviceOpenFailed(-1), false},
        {"timeout", DeviceError::hidTimeout(), false},
        {"receiver not found", DeviceError::receiverNotFound(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.isPermissionError(), c.isPermissionError);
    }
}

TEST(DeviceErrorTest, CallersReadKindAndPayloadOfACaughtError) {
    try {
        throw DeviceError::featureNotFound(0x2201);
    } catch (const std::exception& caught) {
        // Catching by std::exception and casting back shows that callers holding a generic
        // exception can recover the kind and read typed data through std::get_if.
        const auto* error = dynamic_cast<const DeviceError*>(&caught);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), DeviceError::Kind::featureNotFound);
        const auto* payload = std::get_if<DeviceError::FeatureNotFound>(&error->payload());
        ASSERT_NE(payload, nullptr);
        // The payload keeps the raw feature id passed to the factory, apart from how the message
        // formats it.
        EXPECT_EQ(payload->featureId, 0x2201);
    }
    const auto rollback = DeviceError::rollbackFailed("a", "b");
    // The rollback field holds the second argument, the text of the failed restore.
    EXPECT_EQ(std::get<DeviceError::RollbackFailed>(rollback.payload()).rollback, "b");
    // Kinds that carry no data hold std::monostate as their payload.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DeviceError::shuttingDown().payload()));
}

} // namespace
} // namespace korvel::device_error_test

/*
 * Builds DeviceError values and their user-facing text. Each factory passes a kind to the private
 * constructor, and for four kinds also a payload. The constructor renders the description once and
 * stores it, so what() can return a pointer into it for the error's lifetime. errorDescription()
 * reads the payload alternative that belongs to the kind. holds() and isPermissionError() let
 * callers test an error without catching it by type.
 */
#include "KorvelServices/DeviceError.h"

#include <fmt/format.h>

namespace korvel {

namespace {

// kIOReturnNotPermitted as a signed 32-bit status.
constexpr int32_t notPermittedStatus = static_cast<int32_t>(0xE00000C1u);

} // namespace

DeviceError::DeviceError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {
    // This runs after kind_ and payload_ are set, since errorDescription reads both. The factories
    // always pair each kind with its own payload alternative, so the std::get calls find it.
    description_ = errorDescription();
}

DeviceError DeviceError::deviceOpenFailed(int32_t code) {
    return DeviceError(Kind::deviceOpenFailed, DeviceOpenFailed{code});
}

DeviceError DeviceError::featureNotFound(uint16_t featureId) {
    return DeviceError(Kind::featureNotFound, FeatureNotFound{featureId});
}

DeviceError DeviceError::settingRejected(uint8_t errorCode) {
    return DeviceError(Kind::settingRejected, SettingRejected{errorCode});
}

DeviceError DeviceError::rollbackFailed(std::string original, std::string rollback) {
    return DeviceError(Kind::rollbackFailed, RollbackFailed{std::move(original), std::move(rollback)});
}

std::string DeviceError::settingRejectedReason(uint8_t errorCode) {
    // Codes 1 to 8 have a fixed text. Any other code, such as 0, becomes "error 0x00": two
    // upper-case hexadecimal digits.
    switch (errorCode) {
    case 1: return "unknown function";
    case 2: return "invalid argument";
    case 3: return "out of range";
    case 4: return "hardware error";
    case 5: return "not allowed";
    case 6: return "invalid feature index";
    case 7: return "invalid function";
    case 8: return "busy";
    default: return fmt::format("error 0x{:02X}", errorCode);
    }
}

std::string DeviceError::errorDescription() const {
    switch (kind_) {
    case Kind::deviceOpenFailed:
        // The code is printed as a signed decimal number.
        return fmt::format("Failed to open device (error {})", std::get<DeviceOpenFailed>(payload_).code);
    case Kind::featureNotFound:
        // For example, featureId 0x1234 gives "Feature 0x1234 not supported".
        return fmt::format("Feature 0x{:04X} not supported", std::get<FeatureNotFound>(payload_).featureId);
    case Kind::settingRejected:
        return "Device rejected setting: " + settingRejectedReason(std::get<SettingRejected>(payload_).errorCode);
    case Kind::rollbackFailed: {
        const auto& failure = std::get<RollbackFailed>(payload_);
        return "Device update failed (" + failure.original + "); restoring the previous state also failed (" +
               failure.rollback + ")";
    }
    case Kind::receiverNotFound: return "No receiver found";
    case Kind::permissionDenied: return "Permission denied - enable device access";
    case Kind::unexpectedResponse: return "Unexpected response from device";
    case Kind::shuttingDown: return "Service is shutting down";
    case Kind::hidTimeout: return "Device communication timed out";
    case Kind::hidCommandFailed: return "Device command failed";
    case Kind::noDeviceFound: return "No paired device found on receiver";
    case Kind::profileNotFound: return "Profile not found";
    case Kind::operationSuperseded: return "The active device or operation changed before completion";
    }
    // This is reached only for a Kind value outside the listed enumerators, and gives an empty
    // text.
    return {};
}

bool DeviceError::holds(const std::exception_ptr& error, Kind kind) {
    // Rethrowing is how the stored exception's type is tested. A null pointer skips the throw, and
    // any exception that is not a DeviceError lands in the catch-all; both give false.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DeviceError& caught) {
        return caught.kind() == kind;
    } catch (...) {
    }
    return false;
}

bool DeviceError::isPermissionError() const {
    if (kind_ == Kind::permissionDenied) return true;
    // A failed open counts only when its code equals notPermittedStatus; no other kind is a
    // permission error.
    if (kind_ == Kind::deviceOpenFailed) return std::get<DeviceOpenFailed>(payload_).code == notPermittedStatus;
    return false;
}

} // namespace korvel

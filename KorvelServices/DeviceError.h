#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace korvel {

// The one error of the device layers. Callers tell cases apart by kind(); what() and
// errorDescription() give the English text shown to the user.
class DeviceError : public std::exception {
public:
    enum class Kind {
        deviceOpenFailed,
        featureNotFound,
        settingRejected,
        rollbackFailed,
        receiverNotFound,
        permissionDenied,
        unexpectedResponse,
        shuttingDown,
        hidTimeout,
        hidCommandFailed,
        noDeviceFound,
        profileNotFound,
        operationSuperseded,
    };

    struct DeviceOpenFailed {
        int32_t code;
    };
    struct FeatureNotFound {
        uint16_t featureId;
    };
    struct SettingRejected {
        uint8_t errorCode;
    };
    struct RollbackFailed {
        std::string original;
        std::string rollback;
    };
    using Payload = std::variant<std::monostate, DeviceOpenFailed, FeatureNotFound, SettingRejected, RollbackFailed>;

    static DeviceError deviceOpenFailed(int32_t code);
    static DeviceError featureNotFound(uint16_t featureId);
    static DeviceError settingRejected(uint8_t errorCode);
    static DeviceError rollbackFailed(std::string original, std::string rollback);
    static DeviceError receiverNotFound() { return DeviceError(Kind::receiverNotFound, {}); }
    static DeviceError permissionDenied() { return DeviceError(Kind::permissionDenied, {}); }
    static DeviceError unexpectedResponse() { return DeviceError(Kind::unexpectedResponse, {}); }
    static DeviceError shuttingDown() { return DeviceError(Kind::shuttingDown, {}); }
    static DeviceError hidTimeout() { return DeviceError(Kind::hidTimeout, {}); }
    static DeviceError hidCommandFailed() { return DeviceError(Kind::hidCommandFailed, {}); }
    static DeviceError noDeviceFound() { return DeviceError(Kind::noDeviceFound, {}); }
    static DeviceError profileNotFound() { return DeviceError(Kind::profileNotFound, {}); }
    static DeviceError operationSuperseded() { return DeviceError(Kind::operationSuperseded, {}); }

    Kind kind() const { return kind_; }
    // The case's payload; std::monostate for the cases without one.
    const Payload& payload() const { return payload_; }

    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    // Whether `error` is a DeviceError of that kind.
    static bool holds(const std::exception_ptr& error, Kind kind);

    // The system's "not permitted" status of a failed open counts as well.
    bool isPermissionError() const;

    // The reason shown for a HID++ 2.0 error code.
    static std::string settingRejectedReason(uint8_t errorCode);

private:
    DeviceError(Kind kind, Payload payload);

    Kind kind_;
    Payload payload_;
    std::string description_;
};

} // namespace korvel

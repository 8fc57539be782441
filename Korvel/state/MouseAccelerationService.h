#pragma once

#include "Korvel/state/MouseAccelerationServicing.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class MouseAccelerationBackend;

// Why a pointer acceleration write failed; compared by kind and code.
class MouseAccelerationServiceError final : public std::exception {
public:
    enum class Kind { writeFailed, hidSystemUnavailable, unsupported };

    // The code of a refused value that is not a number: the write never reaches the system.
    static constexpr std::int32_t invalidValueCode = -EINVAL;

    static MouseAccelerationServiceError writeFailed(std::int32_t code);
    static MouseAccelerationServiceError hidSystemUnavailable();
    static MouseAccelerationServiceError unsupported();

    Kind kind() const { return kind_; }
    // The system's return code of the failed key write; only for writeFailed.
    std::optional<std::int32_t> code() const { return code_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const MouseAccelerationServiceError& other) const {
        return kind_ == other.kind_ && code_ == other.code_;
    }

private:
    MouseAccelerationServiceError(Kind kind, std::optional<std::int32_t> code, std::string text);

    Kind kind_;
    std::optional<std::int32_t> code_;
    std::string text_;
};

// Conversions between acceleration values (0 is off, 3 the maximum) and their system forms.
namespace MouseAccelerationValue {

// 16.16 fixed point: 65536 is 1.0, -65536 is off.
std::int32_t hidFixedPoint(double value);
// The preference's form: -1 is off, at most 3.
double preferenceValue(double value);
// Negative fixed point reads as 0 (off).
double value(std::int64_t fixedPoint);

} // namespace MouseAccelerationValue

// Reads and writes the pointer acceleration through the system's pointer service and its global
// preference. Holds no state of its own: each call looks the service up anew.
class MouseAccelerationService final : public MouseAccelerationServicing {
public:
    explicit MouseAccelerationService(std::shared_ptr<MouseAccelerationBackend> backend,
                                      std::string parametersKey = "HIDParameters",
                                      std::string mouseAccelerationKey = "HIDMouseAcceleration",
                                      std::string pointerAccelerationKey = "HIDPointerAcceleration",
                                      std::string mouseScalingPreference = "com.apple.mouse.scaling");

    const std::string& parametersKey() const { return parametersKey_; }
    const std::string& mouseAccelerationKey() const { return mouseAccelerationKey_; }
    const std::string& pointerAccelerationKey() const { return pointerAccelerationKey_; }
    const std::string& mouseScalingPreference() const { return mouseScalingPreference_; }
    const std::shared_ptr<MouseAccelerationBackend>& backend() const { return backend_; }

    MouseAccelerationState readAccelerationState() override;
    // Throws MouseAccelerationServiceError. A value that is not a number is refused before anything
    // is read or written. The keys are written in order; when one fails, the keys already written
    // are set back to what they held and nothing more is written.
    void writeAcceleration(double value) override;

private:
    std::shared_ptr<MouseAccelerationBackend> backend_;
    std::string parametersKey_;
    std::string mouseAccelerationKey_;
    std::string pointerAccelerationKey_;
    std::string mouseScalingPreference_;
};

} // namespace korvel

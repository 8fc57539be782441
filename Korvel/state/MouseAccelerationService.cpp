/*
 * Converts pointer acceleration between the 0-to-3 scale and the system's 16.16 fixed-point and
 * preference forms, and reads and writes it through a MouseAccelerationBackend. A read looks up
 * the system service, reads the parameters under the parameters key and takes the mouse key's
 * number, else the pointer key's. A write refuses NaN and requires a supported read. It then
 * writes both keys in order, setting written keys back when one fails, and only after both succeed
 * sets and synchronises the global preference.
 */
#include "Korvel/state/MouseAccelerationService.h"

#include "platform/acceleration/MouseAccelerationBackend.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// One in 16.16 fixed point; 196608 below is 3 × 65536, the maximum of 3.0.
constexpr double fixedPointOne = 65536.0;
constexpr double maximumAcceleration = 3.0;
constexpr std::int32_t maximumFixedPoint = 196608;
// Fixed point written for off (any value at or below 0), that is -1.0 in 16.16.
constexpr std::int32_t offFixedPoint = -65536;

// The number the read takes: the mouse key's, else the pointer key's.
std::optional<std::int64_t> accelerationEntry(const MouseAccelerationParameters& parameters,
                                              const std::string& mouseKey, const std::string& pointerKey) {
    // An entry whose number is absent is passed over as though the key were missing.
    for (const auto* key : {&mouseKey, &pointerKey}) {
        const auto entry = parameters.find(*key);
        if (entry != parameters.end() && entry->second) return entry->second;
    }
    return std::nullopt;
}

} // namespace

MouseAccelerationServiceError::MouseAccelerationServiceError(Kind kind, std::optional<std::int32_t> code,
                                                             std::string text)
    : kind_(kind),
      code_(code),
      text_(std::move(text)) {}

MouseAccelerationServiceError MouseAccelerationServiceError::writeFailed(std::int32_t code) {
    return {Kind::writeFailed, code, fmt::format("The desktop rejected the pointer acceleration write: {}.", code)};
}

MouseAccelerationServiceError MouseAccelerationServiceError::hidSystemUnavailable() {
    return {Kind::hidSystemUnavailable, std::nullopt, "Korvel could not find the desktop's mouse settings."};
}

MouseAccelerationServiceError MouseAccelerationServiceError::unsupported() {
    return {Kind::unsupported, std::nullopt, "The desktop did not report pointer acceleration support for this mouse."};
}

std::int32_t MouseAccelerationValue::hidFixedPoint(double value) {
    // NaN and anything from 3 up clamp to the maximum; 1.5 gives lround(1.5 × 65536) = 98304.
    if (std::isnan(value) || value >= maximumAcceleration) return maximumFixedPoint;
    if (value <= 0) return offFixedPoint;
    return static_cast<std::int32_t>(std::lround(value * fixedPointOne));
}

double MouseAccelerationValue::preferenceValue(double value) {
    // NaN becomes 3, values are capped at 3 and floored at 0, and 0 maps to -1 (off): -2 gives -1,
    // 2.5 stays 2.5.
    double result = std::isnan(value) ? maximumAcceleration : std::min(value, maximumAcceleration);
    if (result < 0) result = 0;
    return result == 0 ? -1.0 : result;
}

double MouseAccelerationValue::value(std::int64_t fixedPoint) {
    const double result = static_cast<double>(fixedPoint) / fixedPointOne;
    // The off value -65536 divides to -1 and so reads as 0.0; 98304 reads as 1.5.
    return result < 0 ? 0.0 : result;
}

MouseAccelerationService::MouseAccelerationService(std::shared_ptr<MouseAccelerationBackend> backend,
                                                   std::string parametersKey, std::string mouseAccelerationKey,
                                                   std::string pointerAccelerationKey,
                                                   std::string mouseScalingPreference)
    : backend_(std::move(backend)),
      parametersKey_(std::move(parametersKey)),
      mouseAccelerationKey_(std::move(mouseAccelerationKey)),
      pointerAccelerationKey_(std::move(pointerAccelerationKey)),
      mouseScalingPreference_(std::move(mouseScalingPreference)) {
    // A null back-end is refused here, so later calls dereference backend_ without checking.
    if (!backend_) throw std::invalid_argument("the pointer acceleration service needs a back-end");
}

MouseAccelerationState MouseAccelerationService::readAccelerationState() {
    const auto service = backend_->findSystemService();
    // No service, no parameters or no number each yield the default, unsupported state with no
    // value.
    if (!service) return {};
    const auto parameters = service->readParameters(parametersKey_);
    if (!parameters) return {};
    const auto entry = accelerationEntry(*parameters, mouseAccelerationKey_, pointerAccelerationKey_);
    if (!entry) return {};
    return {true, MouseAccelerationValue::value(*entry)};
}

void MouseAccelerationService::writeAcceleration(double value) {
    // Every conversion would take a NaN for the maximum.
    if (std::isnan(value))
        throw MouseAccelerationServiceError::writeFailed(MouseAccelerationServiceError::invalidValueCode);
    // An unsupported read throws before the service is looked up again for the writes.
    if (!readAccelerationState().isSupported) throw MouseAccelerationServiceError::unsupported();
    const auto service = backend_->findSystemService();
    if (!service) throw MouseAccelerationServiceError::hidSystemUnavailable();

    // What each key holds now, to set it back when a later key fails; a key without a number of
    // its own gets back the value the read took.
    const auto before = service->readParameters(parametersKey_).value_or(MouseAccelerationParameters{});
    const auto previousEffective = accelerationEntry(before, mouseAccelerationKey_, pointerAccelerationKey_);
    const auto previous = [&](const std::string& key) -> std::optional<std::int64_t> {
        const auto entry = before.find(key);
        return entry != before.end() && entry->second ? entry->second : previousEffective;
    };

    const std::int64_t fixedPoint = MouseAccelerationValue::hidFixedPoint(value);
    std::vector<const std::string*> written;
    for (const auto* key : {&mouseAccelerationKey_, &pointerAccelerationKey_}) {
        // Each key gets the same fixed-point value; any nonzero code is a failure.
        const auto code = service->setProperty(*key, fixedPoint);
        if (code != 0) {
            // Restores in reverse order only the keys already written; a key with no previous
            // number, own or effective, is left as written.
            for (auto done = written.rbegin(); done != written.rend(); ++done) {
                // Best effort: the failure to report is the write's own.
                if (const auto old = previous(**done)) service->setProperty(**done, *old);
            }
            throw MouseAccelerationServiceError::writeFailed(code);
        }
        written.push_back(key);
    }

    // Reached only after both keys were written; the preference is set and then synchronised.
    backend_->setPreference(mouseScalingPreference_, MouseAccelerationValue::preferenceValue(value));
    backend_->synchronisePreferences();
}

} // namespace korvel

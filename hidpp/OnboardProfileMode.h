#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

// Mode of the onboard-profiles feature 0x8100.
enum class OnboardProfileMode : uint8_t {
    onboard = 1,
    host = 2,
};

constexpr uint8_t rawValue(OnboardProfileMode mode) { return static_cast<uint8_t>(mode); }

// None for any raw value but 1 and 2.
constexpr std::optional<OnboardProfileMode> onboardProfileModeFromRawValue(uint8_t raw) {
    if (raw == 1) return OnboardProfileMode::onboard;
    if (raw == 2) return OnboardProfileMode::host;
    return std::nullopt;
}

constexpr std::string_view caseName(OnboardProfileMode mode) {
    return mode == OnboardProfileMode::onboard ? "onboard" : "host";
}

} // namespace korvel

#pragma once

#include <map>
#include <optional>
#include <string>

namespace korvel {

// The information keys of a program, key to text. An absent key is missing; there are no values
// of other kinds.
using ObservabilityBundle = std::map<std::string, std::string>;

namespace ObservabilityBundleKey {
inline constexpr const char* environment = "KorvelObservabilityEnvironment";
inline constexpr const char* shortVersion = "CFBundleShortVersionString";
inline constexpr const char* version = "CFBundleVersion";
inline constexpr const char* releaseChannel = "KorvelReleaseChannel";
inline constexpr const char* postHogHost = "KorvelPostHogHost";
inline constexpr const char* sentryDSN = "KorvelSentryDSN";
inline constexpr const char* postHogProjectToken = "KorvelPostHogProjectToken";
inline constexpr const char* bundleIdentifier = "CFBundleIdentifier";
} // namespace ObservabilityBundleKey

// This program's keys, as the build configured them (the KORVEL_... CMake cache variables); a
// variable left empty leaves its key out.
const ObservabilityBundle& mainObservabilityBundle();

// The program's bundle identifier, when the build gives one.
std::optional<std::string> mainBundleIdentifier();

} // namespace korvel

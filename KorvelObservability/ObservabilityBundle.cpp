/*
 * Turns the build's configured settings into the program's information keys, the same keys the
 * configuration reader looks up. The map is built once, on first use, from a fixed list of key and
 * setting pairs. Later calls return that same instance, and the bundle identifier lookup reads
 * from it.
 */
#include "KorvelObservability/ObservabilityBundle.h"

#include "KorvelObservability/ObservabilityBuildSettings.h"

#include <string_view>
#include <utility>

namespace korvel {

const ObservabilityBundle& mainObservabilityBundle() {
    // A function-local static is initialised once and is thread safe under C++11 and later, so
    // concurrent first callers all see one finished map.
    static const ObservabilityBundle bundle = [] {
        const std::pair<const char*, std::string_view> settings[] = {
            {ObservabilityBundleKey::environment, observabilitybuild::environment},
            {ObservabilityBundleKey::shortVersion, observabilitybuild::release},
            {ObservabilityBundleKey::version, observabilitybuild::build},
            {ObservabilityBundleKey::releaseChannel, observabilitybuild::channel},
            {ObservabilityBundleKey::postHogHost, observabilitybuild::postHogHost},
            {ObservabilityBundleKey::sentryDSN, observabilitybuild::sentryDSN},
            {ObservabilityBundleKey::postHogProjectToken, observabilitybuild::postHogProjectToken},
            {ObservabilityBundleKey::bundleIdentifier, observabilitybuild::bundleIdentifier},
        };
        ObservabilityBundle keys;
        for (const auto& [key, value] : settings) {
            // Leaving out empty settings lets readers treat an absent key and an unset build
            // variable alike, as missing.
            if (!value.empty()) keys.emplace(key, value);
        }
        return keys;
    }();
    return bundle;
}

std::optional<std::string> mainBundleIdentifier() {
    const auto& bundle = mainObservabilityBundle();
    const auto found = bundle.find(ObservabilityBundleKey::bundleIdentifier);
    // No entry means the build left the identifier empty, because empty settings never reach the
    // map.
    if (found == bundle.end()) return std::nullopt;
    return found->second;
}

} // namespace korvel

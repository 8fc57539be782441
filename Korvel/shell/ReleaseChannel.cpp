/*
 * Resolves the release channel from an environment lookup first and the build's bundle second,
 * comparing trimmed, lower-cased text.
 */
#include "Korvel/shell/ReleaseChannel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korvel {

namespace {

std::string normalizedChannelText(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // All-space text leaves first at the end and last at the start, so the result is empty. "
    // Beta\n" becomes "beta".
    std::string trimmed = first < last ? std::string(first, last) : std::string();
    std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return trimmed;
}

bool namesBeta(const std::string& channel) { return channel == "beta" || channel == "candidate"; }

} // namespace

ReleaseChannel currentReleaseChannel(const std::function<std::optional<std::string>(const std::string&)>& environment,
                                     const ObservabilityBundle& bundle) {
    if (const auto variable = environment("KORVEL_CHANNEL")) {
        const auto channel = normalizedChannelText(*variable);
        // A value naming neither channel, such as "nightly", falls through to the bundle rather
        // than deciding stable.
        if (namesBeta(channel)) return ReleaseChannel::beta;
        if (channel == "stable") return ReleaseChannel::stable;
    }
    const auto key = bundle.find(ObservabilityBundleKey::releaseChannel);
    // The bundle can only choose beta; "stable" or any other text there ends in stable.
    if (key != bundle.end() && namesBeta(normalizedChannelText(key->second))) return ReleaseChannel::beta;
    return ReleaseChannel::stable;
}

ReleaseChannel currentReleaseChannel() {
    return currentReleaseChannel(
        [](const std::string& name) -> std::optional<std::string> {
            // An unset variable reads as none, so the bundle decides.
            const char* value = std::getenv(name.c_str());
            if (!value) return std::nullopt;
            return std::string(value);
        },
        mainObservabilityBundle());
}

} // namespace korvel

/*
 * Builds the reporting configuration from the build's information keys. The static reader rejects
 * a bundle without a known environment, a release and a build, or one that names a host other than
 * the default. The constructor then normalises the two credentials and pins the host to the
 * default. It also clamps the sample rate chosen for the environment.
 */
#include "KorvelObservability/ObservabilityConfiguration.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Trimmed of Unicode white space and line ends at both ends.
std::string trimmedCredential(const std::string& text) {
    // The bytes are decoded as UTF-8 so that multi-byte white space, such as a no-break space, is
    // trimmed too; for example "  abc\n" becomes "abc".
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 character = 0;
        U8_NEXT(bytes, next, length, character);
        // U8_NEXT yields a negative code point for ill-formed bytes, and such a byte stops the
        // trimming instead of being removed.
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 character = 0;
        // U8_PREV steps back one whole character, never past `begin`, so the two loops cannot
        // cross; text made only of white space ends with begin equal to end and gives an empty
        // string.
        U8_PREV(bytes, begin, previous, character);
        if (character < 0 || !u_isUWhiteSpace(character)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// An empty credential, or a build setting that was never expanded, is no credential.
std::optional<std::string> normalizedCredential(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trimmedCredential(*text);
    // For example "$(SENTRY_DSN)" is a placeholder the build never filled in, so it counts as
    // absent just like "" or "   ".
    if (trimmed.empty() || trimmed.find("$(") != std::string::npos) return std::nullopt;
    return trimmed;
}

std::optional<std::string> bundleText(const ObservabilityBundle& bundle, const char* key) {
    const auto found = bundle.find(key);
    if (found == bundle.end()) return std::nullopt;
    return found->second;
}

} // namespace

// The host argument is not read: the field is always set to the default host.
ObservabilityConfiguration::ObservabilityConfiguration(ObservabilityEnvironment environment, std::string release,
                                                       std::string build, std::string channel,
                                                       std::optional<std::string> sentryDSN,
                                                       std::optional<std::string> postHogProjectToken,
                                                       const std::string& /*postHogHost*/, double traceSampleRate)
    : environment(environment),
      release(std::move(release)),
      build(std::move(build)),
      channel(std::move(channel)),
      sentryDSN(normalizedCredential(sentryDSN)),
      postHogProjectToken(normalizedCredential(postHogProjectToken)),
      postHogHost(defaultAnalyticsHost()),
      traceSampleRate(std::isnan(traceSampleRate) ? 0.0 : std::clamp(traceSampleRate, 0.0, 1.0)) {}

const std::string& ObservabilityConfiguration::defaultAnalyticsHost() {
    static const std::string host = "https://us.i.posthog.com";
    return host;
}

double ObservabilityConfiguration::traceSampleRateFor(ObservabilityEnvironment environment) {
    switch (environment) {
    case ObservabilityEnvironment::development:
    case ObservabilityEnvironment::candidate: return 1.0;
    case ObservabilityEnvironment::production: return 0.2;
    }
    // Reached only for a value outside the enum's named cases, which gets the full rate.
    return 1.0;
}

std::optional<ObservabilityConfiguration> ObservabilityConfiguration::fromBundle(const ObservabilityBundle& bundle) {
    const auto environmentText = bundleText(bundle, ObservabilityBundleKey::environment);
    // Text that does not name a known environment is treated the same as a missing key: no
    // configuration.
    const auto environment = environmentText ? observabilityEnvironment(*environmentText) : std::nullopt;
    if (!environment) return std::nullopt;
    auto release = bundleText(bundle, ObservabilityBundleKey::shortVersion);
    auto build = bundleText(bundle, ObservabilityBundleKey::version);
    if (!release || !build) return std::nullopt;
    // A missing channel defaults to "stable", while a missing release or build rejects the whole
    // configuration.
    auto channel = bundleText(bundle, ObservabilityBundleKey::releaseChannel).value_or("stable");
    // URLs compare by their text: any host but the exact default one is refused.
    const auto host = bundleText(bundle, ObservabilityBundleKey::postHogHost).value_or(defaultAnalyticsHost());
    // An absent host key takes the default and passes; a present one must match the default
    // exactly, so even an added trailing slash is refused.
    if (host != defaultAnalyticsHost()) return std::nullopt;
    return ObservabilityConfiguration(*environment, std::move(*release), std::move(*build), std::move(channel),
                                      bundleText(bundle, ObservabilityBundleKey::sentryDSN),
                                      bundleText(bundle, ObservabilityBundleKey::postHogProjectToken), host,
                                      traceSampleRateFor(*environment));
}

} // namespace korvel

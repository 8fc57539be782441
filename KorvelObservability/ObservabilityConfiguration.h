#pragma once

#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelObservability/ObservabilityVocabulary.h"

#include <optional>
#include <string>

namespace korvel {

// Where and as what the program reports: its environment, version and the two outside clients'
// credentials, read from the build's information keys.
struct ObservabilityConfiguration {
    ObservabilityEnvironment environment;
    std::string release;
    std::string build;
    std::string channel;
    std::optional<std::string> sentryDSN;
    std::optional<std::string> postHogProjectToken;
    std::string postHogHost; // absolute URL text
    double traceSampleRate;

    // The DSN and the token are trimmed of white space and line ends; an empty one, or a build
    // setting left unexpanded ("$(...)"), is absent. The host is always the default one: the
    // analytics client may send nowhere else. The sample rate is clamped to 0...1.
    ObservabilityConfiguration(ObservabilityEnvironment environment, std::string release, std::string build,
                               std::string channel, std::optional<std::string> sentryDSN,
                               std::optional<std::string> postHogProjectToken, const std::string& postHogHost,
                               double traceSampleRate);

    bool hasVendorCredentials() const { return sentryDSN.has_value() || postHogProjectToken.has_value(); }

    // The analytics service's ingestion endpoint.
    static const std::string& defaultAnalyticsHost();

    // None when the environment, the release or the build is missing or the host is not the
    // default one: observability then stays off for the run.
    static std::optional<ObservabilityConfiguration> fromBundle(const ObservabilityBundle& bundle);

    // 1.0 for development and candidate builds, 0.2 in production.
    static double traceSampleRateFor(ObservabilityEnvironment environment);

    bool operator==(const ObservabilityConfiguration&) const = default;
};

} // namespace korvel

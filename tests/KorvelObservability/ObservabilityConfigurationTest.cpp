/*
 * Checks how ObservabilityConfiguration is read from a bundle of information keys and how its
 * initializer normalises the values it is given. FromBundle edits one complete bundle key by key
 * with changedBundle, then compares fromBundle's result with either nullopt (rejected) or a copy
 * of the complete configuration adjusted through the `with` helper. InitializerNormalises builds
 * configurations directly and checks trimming, host replacement and rate clamping. The last test
 * reads the program's own main bundle and checks that the test program is detected as running
 * under tests.
 */
#include "KorvelObservability/ObservabilityConfiguration.h"
#include "KorvelObservability/ObservabilityTestDetection.h"

#include <gtest/gtest.h>

namespace korvel::observability_configuration_test {
namespace {

// The baseline every table row starts from; with these keys fromBundle must give `complete`, whose
// production trace sample rate is 0.2.
const ObservabilityBundle completeConfigurationBundle = {
    {"KorvelObservabilityEnvironment", "production"},
    {"CFBundleShortVersionString", "1.4.0"},
    {"CFBundleVersion", "412"},
    {"KorvelReleaseChannel", "beta"},
    {"KorvelPostHogHost", "https://us.i.posthog.com"},
    {"KorvelSentryDSN", "https://key@o1.ingest.example/42"},
    {"KorvelPostHogProjectToken", "phc_projectToken1"},
};

// Copies the baseline and applies each change: a value replaces or adds its key, nullopt erases
// it. For example, {{"CFBundleVersion", nullopt}} gives the baseline without a build.
ObservabilityBundle changedBundle(std::map<std::string, std::optional<std::string>> changes) {
    auto bundle = completeConfigurationBundle;
    for (auto& [key, value] : changes) {
        if (value) {
            bundle[key] = *value;
        } else {
            bundle.erase(key);
        }
    }
    return bundle;
}

TEST(ObservabilityConfigurationTest, FromBundle) {
    // Built with the initializer rather than fromBundle, so the expectation does not depend on the
    // code under test.
    const ObservabilityConfiguration complete(ObservabilityEnvironment::production, "1.4.0", "412", "beta",
                                              "https://key@o1.ingest.example/42", "phc_projectToken1",
                                              "https://us.i.posthog.com", 0.2);
    // Returns a changed copy wrapped in optional, so it fits the `expected` column next to
    // nullopt.
    auto with = [&](auto change) {
        auto configuration = complete;
        change(configuration);
        return std::optional(configuration);
    };
    // Each row holds a name for failure traces, the bundle, and the expected result; nullopt means
    // fromBundle must reject the bundle.
    const struct {
        const char* name;
        ObservabilityBundle bundle;
        std::optional<ObservabilityConfiguration> expected;
    } cases[] = {
        {"complete", completeConfigurationBundle, complete},
        {"no information keys", {}, std::nullopt},
        {"no environment", changedBundle({{"KorvelObservabilityEnvironment", std::nullopt}}), std::nullopt},
        {"environment in other letter case", changedBundle({{"KorvelObservabilityEnvironment", "Production"}}),
         std::nullopt},
        {"unknown environment", changedBundle({{"KorvelObservabilityEnvironment", "staging"}}), std::nullopt},
        {"development samples every trace", changedBundle({{"KorvelObservabilityEnvironment", "development"}}),
         with([](auto& c) {
             c.environment = ObservabilityEnvironment::development;
             // Unlike production's 0.2, both non-production environments expect every trace to be
             // sampled.
             c.traceSampleRate = 1.0;
         })},
        {"candidate samples every trace", changedBundle({{"KorvelObservabilityEnvironment", "candidate"}}),
         with([](auto& c) {
             c.environment = ObservabilityEnvironment::candidate;
             c.traceSampleRate = 1.0;
         })},
        {"no release", changedBundle({{"CFBundleShortVersionString", std::nullopt}}), std::nullopt},
        {"no build", changedBundle({{"CFBundleVersion", std::nullopt}}), std::nullopt},
        {"no channel is stable", changedBundle({{"KorvelReleaseChannel", std::nullopt}}),
         with([](auto& c) { c.channel = "stable"; })},
        {"no host is the default one", changedBundle({{"KorvelPostHogHost", std::nullopt}}), complete},
        {"another host", changedBundle({{"KorvelPostHogHost", "https://eu.i.posthog.com"}}), std::nullopt},
        {"default host with a path", changedBundle({{"KorvelPostHogHost", "https://us.i.posthog.com/"}}), std::nullopt},
        {"host that is no URL", changedBundle({{"KorvelPostHogHost", "not a url"}}), std::nullopt},
        {"credentials trimmed",
         changedBundle({{"KorvelSentryDSN", " \thttps://key@o1.ingest.example/42\n"},
                        {"KorvelPostHogProjectToken", "\xc2\xa0phc_projectToken1\r\n"}}),
         complete},
        {"placeholders are absent",
         changedBundle({{"KorvelSentryDSN", "$(SENTRY_DSN)"}, {"KorvelPostHogProjectToken", "phc_$(TOKEN)"}}),
         with([](auto& c) {
             // A placeholder counts as an absent credential even when it sits inside a token
             // prefix.
             c.sentryDSN = std::nullopt;
             c.postHogProjectToken = std::nullopt;
         })},
        {"blank credentials are absent",
         changedBundle({{"KorvelSentryDSN", ""}, {"KorvelPostHogProjectToken", " \n\t "}}), with([](auto& c) {
             // An empty or whitespace-only credential is treated like a missing one, not as a
             // value.
             c.sentryDSN = std::nullopt;
             c.postHogProjectToken = std::nullopt;
         })},
        {"no credentials",
         changedBundle({{"KorvelSentryDSN", std::nullopt}, {"KorvelPostHogProjectToken", std::nullopt}}),
         with([](auto& c) {
             // Missing credentials still give a configuration, unlike a missing release or build,
             // which reject the bundle.
             c.sentryDSN = std::nullopt;
             c.postHogProjectToken = std::nullopt;
         })},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels a failure with the row's name, because every row shares one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObservabilityConfiguration::fromBundle(c.bundle), c.expected);
    }
}

TEST(ObservabilityConfigurationTest, InitializerNormalises) {
    // The arguments are an untrimmed release, an empty channel, a whitespace-only DSN, a padded
    // token, a non-default host and a rate above 1.
    const ObservabilityConfiguration configuration(ObservabilityEnvironment::development, " 1.0 ", "7", "", "  ",
                                                   " phc_token12 ", "https://attacker.example", 1.5);
    // Release and channel are kept verbatim; only the credentials are trimmed.
    EXPECT_EQ(configuration.release, " 1.0 ");
    EXPECT_EQ(configuration.channel, "");
    EXPECT_EQ(configuration.sentryDSN, std::nullopt);
    EXPECT_EQ(configuration.postHogProjectToken, "phc_token12");
    // A host other than the default one is replaced by the default.
    EXPECT_EQ(configuration.postHogHost, "https://us.i.posthog.com");
    // The rate is clamped to the range 0 to 1: 1.5 becomes 1.0 here, and -0.3 below becomes 0.0.
    EXPECT_EQ(configuration.traceSampleRate, 1.0);
    // The token alone is enough for hasVendorCredentials to hold.
    EXPECT_TRUE(configuration.hasVendorCredentials());

    const ObservabilityConfiguration withoutCredentials(ObservabilityEnvironment::production, "1", "1", "stable",
                                                        "$(DSN)", std::nullopt, "", -0.3);
    EXPECT_EQ(withoutCredentials.traceSampleRate, 0.0);
    // "$(DSN)" is a placeholder and the token is nullopt, so no credential remains.
    EXPECT_FALSE(withoutCredentials.hasVendorCredentials());
}

TEST(ObservabilityConfigurationTest, TheBuildGivesAConfigurationAndATestProgramIsSeenAsOne) {
    // Uses the real bundle of the built test program, not a table entry.
    EXPECT_TRUE(ObservabilityConfiguration::fromBundle(mainObservabilityBundle()).has_value());
    EXPECT_TRUE(mainBundleIdentifier().has_value());
    EXPECT_TRUE(isRunningUnderTests());
}

} // namespace
} // namespace korvel::observability_configuration_test

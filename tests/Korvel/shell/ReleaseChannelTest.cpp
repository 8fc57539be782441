/*
 * Checks that currentReleaseChannel takes the channel from the KORVEL_CHANNEL variable when that
 * names one, else from the bundle's release-channel entry, else stable. Both sources are matched
 * after trimming and without regard to case, and only whole words count: "betas" and "RC" are not
 * channels.
 */
#include "Korvel/shell/ReleaseChannel.h"

#include <gtest/gtest.h>

namespace korvel::release_channel_test {
namespace {

TEST(ReleaseChannelTest, TheEnvironmentNamesTheChannelElseTheBuildElseStable) {
    constexpr auto beta = ReleaseChannel::beta;
    constexpr auto stable = ReleaseChannel::stable;
    // Each case gives the variable's value, the bundle entry and the expected channel;
    // std::nullopt in either column means that source is absent.
    const struct {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> key;
        ReleaseChannel expected;
    } cases[] = {
        {"beta", "beta", std::nullopt, beta},
        {"candidate, padded and in capitals", " Candidate\n", std::nullopt, beta},
        {"stable wins over a beta build", "stable", "beta", stable},
        {"empty falls back to the build", "", "candidate", beta},
        {"anything else falls back to the build", "nightly", "BETA ", beta},
        {"absent falls back to the build", std::nullopt, "beta", beta},
        {"all blank falls back to the build", " \t\n", "beta", beta},
        {"a word that only begins with beta", "betas", std::nullopt, stable},
        {"another abbreviation of a candidate", "RC", "rc", stable},
        {"the build says stable", std::nullopt, "Stable", stable},
        {"a blank build channel", std::nullopt, " \n", stable},
        {"a build channel with a trailing line break", std::nullopt, "beta\n", beta},
        {"an unknown build channel", std::nullopt, "nightly", stable},
        {"nothing at all", std::nullopt, std::nullopt, stable},
    };
    for (const auto& c : cases) {
        ObservabilityBundle bundle;
        // The entry is written only when the case has one, so the absent cases see a bundle with
        // no release-channel key at all.
        if (c.key) bundle[ObservabilityBundleKey::releaseChannel] = *c.key;
        // The fake environment answers only for KORVEL_CHANNEL; every other name reads as unset.
        const auto environment = [&c](const std::string& name) {
            return name == "KORVEL_CHANNEL" ? c.variable : std::nullopt;
        };
        // Streaming the case name labels the failing row, since the loop shares one assertion.
        EXPECT_EQ(currentReleaseChannel(environment, bundle), c.expected) << c.name;
    }
}

} // namespace
} // namespace korvel::release_channel_test

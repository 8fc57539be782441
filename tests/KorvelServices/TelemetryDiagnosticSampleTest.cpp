/*
 * Checks the telemetry diagnostic sample and the device snapshot that carries a list of them. The
 * tests cover the rule that grades a reading as stable, degraded or unavailable, the sorted
 * feature-index table, the cap on kept samples, and exact, strict JSON encoding. fullSample fills
 * every list and mixes set and empty optionals. It is round-tripped through dump and parse, so the
 * text form is covered as well. Each strict-decoding case changes or removes one key of a valid
 * encoding and expects JSONDecodingError, both from the sample decoder and from a snapshot holding
 * the bad sample.
 */
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/BatteryResult.h"
#include "KorvelServices/DeviceSnapshotResult.h"
#include "KorvelServices/JSONDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace korvel::telemetry_diagnostic_sample_test {
namespace {

using nlohmann::json;
using namespace std::chrono;
using Sample = TelemetryDiagnosticSample;

// Carries nanoseconds so the round trip shows the timestamp keeps full precision.
const system_clock::time_point capturedAt =
    sys_days(year(2026) / 12 / 12) + hours(14) + minutes(3) + seconds(5) + nanoseconds(123456789);

// Builds a read record that varies only in label and valueRead; its other members are fixed.
TelemetryReadDiagnostic read(const char* label, bool valueRead) {
    return {label, "0x1004", 4, valueRead, 12.5, std::nullopt, std::nullopt};
}

// Holds two reads, one of them failed with error texts, plus one partial failure. Its empty
// optionals are the ones the JSON test expects to be left out.
Sample fullSample() {
    return {capturedAt,
            "degraded",
            "MX Master 3",
            0x4082,
            "unifyingReceiver",
            {{"0x0005", 3}, {"0x2201", 7}},
            80,
            1600,
            1000,
            std::nullopt,
            {"battery readback rejected by stability filter"},
            {read("battery", true),
             {"receiver polling interval", std::nullopt, std::nullopt, false, 2000.25, "timed out", "HIDError"}},
            std::nullopt,
            std::nullopt};
}

// In these cases a sample is stable when it has at least one number, no failures and no invalid
// read, and an empty read list counts as all valid. One invalid read or one listed failure makes
// it degraded. With no number at all it is unavailable, whatever else it holds.
TEST(TelemetryDiagnosticSampleTest, QualityRule) {
    const std::optional<int64_t> none;
    const std::vector<std::string> noFailures;
    const struct {
        const char* name;
        std::optional<int64_t> battery, dpi, defaultDPI, rate;
        std::vector<std::string> failures;
        std::vector<TelemetryReadDiagnostic> reads;
        const char* quality;
    } cases[] = {
        {"battery only, all valid", 80, none, none, none, noFailures, {read("battery", true)}, "stable"},
        {"no reads count as all valid", none, none, none, 500, noFailures, {}, "stable"},
        {"one invalid read", 80, 1600, none, none, noFailures, {read("battery", true), read("dpi", false)}, "degraded"},
        {"battery rejected by the filter",
         80,
         none,
         none,
         none,
         {Sample::batteryRejected},
         {read("battery", true)},
         "degraded"},
        {"no numbers despite failures",
         none,
         none,
         none,
         none,
         {"battery: timed out"},
         {read("battery", false)},
         "unavailable"},
        {"no numbers and nothing else", none, none, none, none, noFailures, {}, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sample::qualityOf(c.battery, c.dpi, c.defaultDPI, c.rate, c.failures, c.reads), c.quality);
    }
}

TEST(TelemetryDiagnosticSampleTest, FeatureTableIsSortedByFeatureIDText) {
    // Feature IDs become four-digit uppercase hex text and rows are ordered by that text, so
    // 0x8060, 0x0005, 0x2201 come out as 0x0005, 0x2201, 0x8060. An unordered vector of pairs is
    // accepted as well as a map.
    const std::map<uint16_t, uint8_t> cache = {{0x8060, 9}, {0x0005, 3}, {0x2201, 7}};
    const std::vector<TelemetryFeatureIndex> expected = {{"0x0005", 3}, {"0x2201", 7}, {"0x8060", 9}};
    EXPECT_EQ(TelemetryFeatureIndex::table(cache), expected);
    const std::vector<std::pair<uint16_t, uint8_t>> unordered = {{0x1B04, 12}, {0x000A, 1}};
    EXPECT_EQ(TelemetryFeatureIndex::table(unordered),
              (std::vector<TelemetryFeatureIndex>{{"0x000A", 1}, {"0x1B04", 12}}));
}

TEST(TelemetryDiagnosticSampleTest, KeepsTheNewest200) {
    std::vector<Sample> samples;
    // 201 appends with battery 0 to 200: the size stops at 200 and the oldest entry, battery 0, is
    // dropped, leaving 1 through 200 in order.
    for (int i = 0; i < 201; ++i) {
        auto sample = fullSample();
        sample.batteryPercent = i;
        Sample::append(samples, sample);
        EXPECT_EQ(samples.size(), std::min<std::size_t>(i + 1, 200));
    }
    EXPECT_EQ(samples.front().batteryPercent, 1);
    EXPECT_EQ(samples.back().batteryPercent, 200);
}

TEST(TelemetryDiagnosticSampleTest, JSONRoundTripsExactly) {
    const Sample sample = fullSample();
    const json written = sample.toJSON();
    // Empty optionals are omitted instead of written as null, and a fractional duration such as
    // 2000.25 survives unchanged.
    EXPECT_FALSE(written.contains("errorClass"));
    EXPECT_FALSE(written.contains("pollingRateHz"));
    EXPECT_FALSE(written["readDiagnostics"][1].contains("featureID"));
    EXPECT_EQ(written["readDiagnostics"][1]["durationMilliseconds"], 2000.25);
    EXPECT_EQ(Sample::fromJSON(json::parse(written.dump())), sample);

    json nullName = written;
    // A null deviceName decodes the same as an absent one.
    nullName["deviceName"] = nullptr;
    EXPECT_EQ(Sample::fromJSON(nullName).deviceName, std::nullopt);
}

TEST(TelemetryDiagnosticSampleTest, DecodingIsStrict) {
    const json valid = fullSample().toJSON();
    // An empty optional means the key is erased; otherwise the key's value is replaced.
    const std::optional<json> removed;
    const struct {
        const char* name;
        const char* key;
        std::optional<json> value;
    } cases[] = {
        {"partialFailures missing", "partialFailures", removed},
        {"featureIndices missing", "featureIndices", removed},
        {"readDiagnostics null", "readDiagnostics", json(nullptr)},
        {"capturedAt missing", "capturedAt", removed},
        {"capturedAt not a date", "capturedAt", "yesterday"},
        {"productID above 65535", "productID", 70000},
        {"quality as number", "quality", 1},
        {"failure as number", "partialFailures", json::array({1})},
        {"read without valueRead", "readDiagnostics",
         json::array({{{"label", "battery"}, {"durationMilliseconds", 1.0}}})},
        {"duration as text", "readDiagnostics",
         json::array({{{"label", "battery"}, {"valueRead", true}, {"durationMilliseconds", "1"}}})},
        {"feature row without index", "featureIndices", json::array({{{"featureID", "0x0005"}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = valid;
        if (c.value) {
            input[c.key] = *c.value;
        } else {
            input.erase(c.key);
        }
        // Missing required lists, a null list, a bad date, an out-of-range or wrongly typed value,
        // and incomplete rows must all fail.
        EXPECT_THROW(Sample::fromJSON(input), JSONDecodingError);
        // A bad sample fails the snapshot that holds it.
        const json snapshot = {{"isConnected", true},
                               {"telemetryQuality", "degraded"},
                               {"telemetryDiagnostics", {valid, input}},
                               {"wakeRecoveryEvents", json::array()}};
        EXPECT_THROW(DeviceSnapshotResult::fromJSON(snapshot), JSONDecodingError);
    }
}

TEST(DeviceSnapshotResultTest, RoundTripsWithItsLists) {
    WakeRecoveryLifecycleEvent started;
    started.capturedAt = capturedAt;
    started.generation = 3;
    // Positional aggregate; the battery status goes in as the enum's text, which encodes as
    // "slow_recharge".
    const DeviceSnapshotResult snapshot{
        "MX Master 3", true,           78,       BatteryResult::statusText(BatteryStatus::slowRecharge),
        1600,          1000,           500,      std::nullopt,
        "degraded",    {fullSample()}, {started}};
    const json written = snapshot.toJSON();
    EXPECT_EQ(written["batteryStatus"], "slow_recharge");
    // An empty runtime error is left out of the output.
    EXPECT_FALSE(written.contains("runtimeError"));
    EXPECT_EQ(DeviceSnapshotResult::fromJSON(json::parse(written.dump())), snapshot);

    // These four keys are required; removing any one of them fails decoding.
    for (const char* key : {"isConnected", "telemetryQuality", "telemetryDiagnostics", "wakeRecoveryEvents"}) {
        SCOPED_TRACE(key);
        json input = written;
        input.erase(key);
        EXPECT_THROW(DeviceSnapshotResult::fromJSON(input), JSONDecodingError);
    }
}

} // namespace
} // namespace korvel::telemetry_diagnostic_sample_test

/*
 * Tests RuntimeDiagnostics. `qualityOf` grades a telemetry read as stable, degraded or
 * unavailable. The record functions turn snapshots, failures and feature discoveries into samples
 * and update the overall telemetry quality. The samples and wake-recovery events kept are capped,
 * with the newest retained. All samples use one fixed wall-clock time and one mouse subject with
 * three feature indices.
 */
#include "KorvelDeviceRuntime/RuntimeDiagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::runtime_diagnostics_test {
namespace {

using namespace std::chrono_literals;

// A fixed timestamp of 20000 days plus 12 hours after the clock's epoch; only its equality
// matters.
const RuntimeDiagnostics::WallClockTime noon{std::chrono::hours(24 * 20000 + 12)};

// The three feature indices are listed out of feature-id order, so the sorting in samples can be
// seen.
RuntimeDiagnostics::Subject mouse() {
    return {"MX Master 3", uint16_t{0xB023}, "bluetooth", {{0x2201, 9}, {0x0005, 4}, {0x1004, 6}}};
}

// A read of feature 0x1004 at index 6 taking 12.5; it has the error "timed out" only when no value
// was read.
DeviceTelemetryReadDiagnostic read(std::string label, bool valueRead) {
    return {std::move(label),
            uint16_t{0x1004},
            uint8_t{6},
            valueRead,
            12.5,
            valueRead ? std::nullopt : std::optional<std::string>("timed out"),
            std::nullopt};
}

// The cases show the grading. Any reading (battery or polling rate alone) with no failed read and
// no partial failure is stable. A read without a value or any partial failure makes it degraded.
// No reading at all is unavailable, whatever the failures.
TEST(RuntimeDiagnosticsTest, QualityOfATelemetryRead) {
    DeviceSnapshot batteryOnly;
    batteryOnly.batteryPercent = 80;
    DeviceSnapshot failedRead = batteryOnly;
    failedRead.readDiagnostics = {read("battery", true), read("dpi", false)};
    DeviceSnapshot allRead = batteryOnly;
    allRead.readDiagnostics = {read("battery", true)};
    DeviceSnapshot pollingOnly;
    pollingOnly.pollingRateHz = 1000;

    const struct {
        const char* name;
        DeviceSnapshot snapshot;
        std::vector<std::string> partialFailures;
        const char* expected;
    } cases[] = {
        {"battery only, nothing failed", batteryOnly, {}, "stable"},
        {"every read gave a value", allRead, {}, "stable"},
        {"polling rate only", pollingOnly, {}, "stable"},
        {"a read without a value", failedRead, {}, "degraded"},
        {"a partial failure", batteryOnly, {"DPI: timed out"}, "degraded"},
        {"no reading despite failures", DeviceSnapshot{}, {"battery: timed out"}, "unavailable"},
        {"no reading at all", DeviceSnapshot{}, {}, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RuntimeDiagnostics::qualityOf(c.snapshot, c.partialFailures), c.expected);
    }
}

// The second read diagnostic has no feature id or index; it passes into the sample with those
// still empty.
TEST(RuntimeDiagnosticsTest, TelemetryReadSampleCarriesRawReadingsSortedIndicesAndConvertedReads) {
    RuntimeDiagnostics diagnostics;
    DeviceSnapshot snapshot;
    snapshot.batteryPercent = 55;
    snapshot.currentDPI = 1600;
    snapshot.readDiagnostics = {read("battery", true), {"name", std::nullopt, std::nullopt, true, 0.5, {}, {}}};
    diagnostics.recordTelemetryDiagnostic(mouse(), snapshot, {}, noon);

    ASSERT_EQ(diagnostics.telemetryDiagnosticSamples.size(), 1u);
    const auto& sample = diagnostics.telemetryDiagnosticSamples.front();
    EXPECT_EQ(sample.capturedAt, noon);
    EXPECT_EQ(sample.quality, "stable");
    EXPECT_EQ(diagnostics.telemetryQuality, "stable");
    EXPECT_EQ(sample.deviceName, "MX Master 3");
    EXPECT_EQ(sample.productID, 0xB023);
    EXPECT_EQ(sample.transport, "bluetooth");
    // Feature indices come out sorted by feature id and formatted as four-digit hex text, such as
    // 0x0005.
    EXPECT_EQ(sample.featureIndices, (std::vector<TelemetryFeatureIndex>{{"0x0005", 4}, {"0x1004", 6}, {"0x2201", 9}}));
    EXPECT_EQ(sample.batteryPercent, 55);
    EXPECT_EQ(sample.currentDPI, 1600);
    EXPECT_EQ(sample.defaultDPI, std::nullopt);
    // The numeric feature id 0x1004 is converted to the text "0x1004".
    EXPECT_EQ(sample.readDiagnostics,
              (std::vector<TelemetryReadDiagnostic>{{"battery", "0x1004", 6, true, 12.5, std::nullopt, std::nullopt},
                                                    {"name", std::nullopt, std::nullopt, true, 0.5, {}, {}}}));
    EXPECT_EQ(sample.errorClass, std::nullopt);
    EXPECT_EQ(sample.errorMessage, std::nullopt);
}

TEST(RuntimeDiagnosticsTest, FailureAndDiscoverySamplesMakeTheQualityUnavailable) {
    RuntimeDiagnostics diagnostics;
    DeviceSnapshot snapshot;
    snapshot.batteryPercent = 55;
    diagnostics.recordTelemetryDiagnostic(mouse(), snapshot, {}, noon);
    ASSERT_EQ(diagnostics.telemetryQuality, "stable");

    // A failure sample sets the quality to unavailable. It stores the message both as its only
    // partial failure and as the error message, and carries no snapshot readings.
    diagnostics.recordTelemetryFailureDiagnostic(mouse(), "battery: timed out", "HIDError", noon + 1s);
    const auto& failure = diagnostics.telemetryDiagnosticSamples.back();
    EXPECT_EQ(diagnostics.telemetryQuality, "unavailable");
    EXPECT_EQ(failure.partialFailures, std::vector<std::string>{"battery: timed out"});
    EXPECT_EQ(failure.errorClass, "HIDError");
    EXPECT_EQ(failure.errorMessage, "battery: timed out");
    EXPECT_EQ(failure.batteryPercent, std::nullopt);

    // A discovery that found nothing still leaves a sample; only 12 notable probe lines are kept.
    diagnostics.recordTelemetryDiagnostic(mouse(), snapshot, {}, noon + 2s);
    FeatureDiscoveryDiagnostics discovery;
    discovery.deviceIndex = 2;
    discovery.featureSetState = "count-missed";
    // Fourteen probes with transport errors, two more than the twelve kept.
    for (uint16_t id = 0x3000; id < 0x3000 + 14; ++id) {
        discovery.probeDiagnostics.push_back({id, FeatureDiscoveryProbeOutcome::transportError, {}, {}, {}, {}});
    }
    diagnostics.recordFeatureDiscoveryDiagnostic(mouse(), discovery, noon + 3s);
    const auto& found = diagnostics.telemetryDiagnosticSamples.back();
    EXPECT_EQ(diagnostics.telemetryQuality, "unavailable");
    EXPECT_EQ(found.errorClass, "featureDiscovery");
    EXPECT_EQ(found.errorMessage, discovery.summary());
    // Thirteen entries: the discovery summary first, then the twelve notable probe summaries.
    ASSERT_EQ(found.partialFailures.size(), 13u);
    EXPECT_EQ(found.partialFailures.front(), discovery.summary());
    EXPECT_EQ(std::vector<std::string>(found.partialFailures.begin() + 1, found.partialFailures.end()),
              discovery.notableProbeSummaries(12));
    // The feature indices still come from the subject, even for a discovery sample.
    EXPECT_EQ(found.featureIndices.size(), 3u);
}

TEST(RuntimeDiagnosticsTest, KeepsTheNewest200SamplesAnd50WakeEvents) {
    RuntimeDiagnostics diagnostics;
    // Of 250 failure samples, the newest 200 are kept, so the first left is number 250 - 200 + 1 =
    // 51.
    for (int i = 1; i <= 250; ++i) {
        diagnostics.recordTelemetryFailureDiagnostic(mouse(), std::to_string(i), std::nullopt, noon);
    }
    ASSERT_EQ(diagnostics.telemetryDiagnosticSamples.size(), 200u);
    EXPECT_EQ(diagnostics.telemetryDiagnosticSamples.front().errorMessage, "51");
    EXPECT_EQ(diagnostics.telemetryDiagnosticSamples.back().errorMessage, "250");

    // Of 51 wake events, the newest 50 are kept, dropping only generation 1.
    for (int64_t generation = 1; generation <= 51; ++generation) {
        WakeRecoveryLifecycleEvent event;
        event.generation = generation;
        diagnostics.appendWakeRecoveryLifecycleEvent(event);
    }
    ASSERT_EQ(diagnostics.wakeRecoveryLifecycleEvents.size(), 50u);
    EXPECT_EQ(diagnostics.wakeRecoveryLifecycleEvents.front().generation, 2);
    EXPECT_EQ(diagnostics.wakeRecoveryLifecycleEvents.back().generation, 51);
}

} // namespace
} // namespace korvel::runtime_diagnostics_test

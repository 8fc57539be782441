/*
 * Tests the feature discovery use case against scripted HID handles. FakeDevice answers ROOT
 * lookups, the FeatureSet count and FeatureSet feature-ID reads from one table, where a feature's
 * position is its index. probedIDs and enumeratedIndexes read the handle's request log back as
 * feature IDs and as indexes. The tests cover the probe order, which indexes enumeration still
 * asks for, how each probe reply is classified, the state reported when enumeration stops early,
 * and how a cancellation that lands during a request stops later sends. Most runs go through
 * discover with a one-second timeout; the cancellation tests drive the use case's task on an
 * io_context.
 */
#include "features/DiscoverFeaturesUseCase.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

namespace korvel::discover_features_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;

// A device at `deviceIndex` with a feature table (position = feature index); index 0 is ROOT.
struct FakeDevice {
    uint8_t deviceIndex = 2;
    // Five features follow ROOT, so by default the FeatureSet count answers 5 and indexes 1 to 5
    // can be read.
    std::vector<uint16_t> features = {0x0000, 0x0001, 0x0005, 0x1004, 0x2201, 0x8061};
    // A getFeatureID read for one of these indexes throws a timeout instead of answering, so the
    // use case sees a transport failure for that index only.
    std::set<uint8_t> silentFeatureSetIndexes;
    std::optional<uint8_t> count; // what the FeatureSet count answers; by default the table's size

    // Picks the answer from the request's feature index byte 2 and function byte 3, and always
    // echoes the request's device index byte 1.
    HIDReport operator()(const HIDReport& request) const {
        if (request[2] == 0x00) { // ROOT GetFeature
            // The wanted ID is big-endian in bytes 4 and 5, so bytes 0x22, 0x01 ask for 0x2201.
            const uint16_t wanted = static_cast<uint16_t>(request[4] << 8 | request[5]);
            const auto found = std::find(features.begin(), features.end(), wanted);
            // An ID missing from the table answers index 0, which the use case counts as notFound
            // rather than as an error.
            const uint8_t index = found == features.end() ? 0 : static_cast<uint8_t>(found - features.begin());
            return longReport({0x11, request[1], 0x00, request[3], index});
        }
        if (request[2] == 0x01 && request[3] == 0x01) { // FeatureSet count, ROOT not counted
            return longReport(
                {0x11, request[1], 0x01, 0x01, count.value_or(static_cast<uint8_t>(features.size() - 1))});
        }
        if (request[2] == 0x01 && request[3] == 0x11) { // FeatureSet getFeatureID
            const uint8_t index = request[4];
            if (silentFeatureSetIndexes.contains(index)) throw HIDError::timeout();
            // at() throws std::out_of_range for an index past the table's end.
            const uint16_t id = features.at(index);
            // Bytes 4 and 5 carry the ID high byte first, so index 4 of the default table answers
            // 0x22, 0x01.
            return longReport(
                {0x11, request[1], 0x01, 0x11, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x00});
        }
        // Any other request gets an error reply: feature index 0xFF, then the request's feature
        // index and function, then code 0x07.
        return longReport({0x11, request[1], 0xFF, request[2], request[3], 0x07});
    }
};

// A std::nullopt `known` asks for full discovery, meaning base-list probes and then enumeration. A
// set limits the probes to those IDs and skips enumeration.
FeatureDiscoveryResult discover(ScriptedHIDDeviceHandle& handle, uint8_t index,
                                std::optional<std::set<uint16_t>> known) {
    return runToEnd(DiscoverFeaturesUseCase{}.execute(handle, index, std::move(known), 1s));
}

// Returns the ID of each ROOT request (feature index 0) in send order, which includes the
// FeatureSet lookup as well as the probes.
std::vector<uint16_t> probedIDs(const ScriptedHIDDeviceHandle& handle) {
    std::vector<uint16_t> ids;
    for (const auto& request : handle.requests()) {
        if (request.report[2] == 0x00) ids.push_back(static_cast<uint16_t>(request.report[4] << 8 | request.report[5]));
    }
    return ids;
}

TEST(DiscoverFeaturesUseCaseTest, KnownFeaturesAreProbedInOrderAndNothingElse) {
    // Each case gives the known set and the exact ROOT requests it must produce.
    const struct {
        const char* name;
        std::set<uint16_t> known;
        std::vector<uint16_t> probed;
    } cases[] = {
        {"empty", {}, {}},
        {"root and feature set only", {0x0001, 0x0000}, {}},
        {"base ids first, then the rest ascending", {0x1814, 0x1004, 0x0100}, {0x1004, 0x0100, 0x1814}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        handle.respondWith(FakeDevice{});
        const auto result = discover(handle, 2, c.known);
        // ROOT (0x0000) and FeatureSet (0x0001) are never probed, even when they are listed as
        // known.
        EXPECT_EQ(probedIDs(handle), c.probed);
        // Equal counts mean that no FeatureSet count or getFeatureID request went out.
        EXPECT_EQ(handle.requests().size(), c.probed.size()) << "no enumeration";
        EXPECT_EQ(result.diagnostics.featureSetState, "skipped-known-features");
        // Every request carries the timeout passed to execute.
        for (const auto& request : handle.requests()) EXPECT_EQ(request.timeout, Duration(1s));
    }
}

TEST(DiscoverFeaturesUseCaseTest, FullDiscoveryProbesTheBaseListThenEnumerates) {
    ScriptedHIDDeviceHandle handle;
    FakeDevice device;
    device.features = {0x0000, 0x0001, 0x0005, 0x1004, 0x2201, 0x8061};
    handle.respondWith(device);
    const auto result = discover(handle, 2, std::nullopt);

    // Thirteen ROOT requests go out, but the summary below counts 12 probes, so the trailing
    // 0x0001 lookup is not counted among them.
    EXPECT_EQ(probedIDs(handle), (std::vector<uint16_t>{0x1004, 0x2200, 0x2201, 0x2110, 0x2120, 0x2121, 0x2130, 0x8060,
                                                        0x8061, 0x1B04, 0x8100, 0x0005, 0x0001}));
    // Found probes give 0x0005, 0x1004, 0x2201 and 0x8061. The lookup adds 0x0001 at 1, and
    // enumeration confirms all five.
    EXPECT_EQ(result.featureIndexCache,
              (std::map<uint16_t, uint8_t>{{0x0001, 1}, {0x0005, 2}, {0x1004, 3}, {0x2201, 4}, {0x8061, 5}}));
    EXPECT_EQ(result.diagnostics.featureSetState, "enumerated-5-features");
    EXPECT_TRUE(result.diagnostics.isFeatureSetComplete());
    // found=4 and notFound=8 add up to the 12 probes; responseIndex in the entries below is the
    // device index echoed in each reply.
    EXPECT_EQ(result.diagnostics.summary(),
              "feature discovery: deviceIndex=2, probed=12, found=4, notFound=8, hidppError=0, wrongDeviceIndex=0, "
              "invalidResponse=0, transportError=0, featureSet=enumerated-5-features");
    EXPECT_EQ(result.diagnostics.notableProbeSummaries(8),
              (std::vector<std::string>{"feature 0x1004: found, responseIndex=2, featureIndex=3",
                                        "feature 0x2201: found, responseIndex=2, featureIndex=4",
                                        "feature 0x8060: notFound, responseIndex=2",
                                        "feature 0x8061: found, responseIndex=2, featureIndex=5",
                                        "feature 0x0005: found, responseIndex=2, featureIndex=2"}));
    // Called with 0, notableProbeSummaries returns no entries at all, though five probes would
    // qualify.
    EXPECT_EQ(result.diagnostics.notableProbeSummaries(0), std::vector<std::string>{});
}

// Returns the index byte of each FeatureSet getFeatureID request, in send order.
std::vector<uint8_t> enumeratedIndexes(const ScriptedHIDDeviceHandle& handle) {
    std::vector<uint8_t> indexes;
    for (const auto& request : handle.requests()) {
        if (request.report[2] == 0x01 && request.report[3] == 0x11) indexes.push_back(request.report[4]);
    }
    return indexes;
}

TEST(DiscoverFeaturesUseCaseTest, TheEnumerationAsksOnlyForIndexesNoProbeFound) {
    FakeDevice probedOnes;
    FakeDevice otherFeatures;
    // Only 0x1004 and 0x2201 are in the probe list, so indexes 1, 2, 4 and 6 stay unaccounted for
    // and must be read.
    otherFeatures.features = {0x0000, 0x0001, 0x1D4B, 0x1004, 0x00C2, 0x2201, 0x1E00};
    // The probes of 0x2201 and 0x8061 both say index 4: the device's own entries decide.
    const auto twoClaims = [](const HIDReport& request) {
        // Starts from the default table's answer and then overwrites the index byte of the 0x8061
        // probe reply.
        auto reply = FakeDevice{}(request);
        if (request[2] == 0x00 && request[4] == 0x80 && request[5] == 0x61) reply[4] = 4;
        return reply;
    };
    const struct {
        const char* name;
        std::function<HIDReport(const HIDReport&)> device;
        std::vector<uint8_t> asked;
        std::map<uint16_t, uint8_t> table;
    } cases[] = {
        {"every feature but the feature set probed",
         probedOnes,
         {1},
         {{0x0001, 1}, {0x0005, 2}, {0x1004, 3}, {0x2201, 4}, {0x8061, 5}}},
        {"features outside the probe list",
         otherFeatures,
         {1, 2, 4, 6},
         {{0x0001, 1}, {0x1D4B, 2}, {0x1004, 3}, {0x00C2, 4}, {0x2201, 5}, {0x1E00, 6}}},
        {"an index claimed twice",
         twoClaims,
         {1, 4, 5},
         {{0x0001, 1}, {0x0005, 2}, {0x1004, 3}, {0x2201, 4}, {0x8061, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        handle.respondWith(c.device);
        const auto result = discover(handle, 2, std::nullopt);
        EXPECT_EQ(enumeratedIndexes(handle), c.asked);
        // The table follows the device's own getFeatureID answers, whatever the probes claimed.
        EXPECT_EQ(result.featureIndexCache, c.table);
        EXPECT_TRUE(result.diagnostics.isFeatureSetComplete()) << result.diagnostics.featureSetState;
    }
}

TEST(DiscoverFeaturesUseCaseTest, ALookupTheCallerJustReadIsTakenAsTheDevicesAnswer) {
    ScriptedHIDDeviceHandle handle;
    handle.respondWith(FakeDevice{});
    // A ROOT reply already in hand for 0x1004, giving index 3, is handed to execute in place of
    // sending that probe.
    const std::map<uint16_t, HIDReport> answered = {{0x1004, longReport({0x11, 0x02, 0x00, 0x01, 0x03})}};
    const auto result = runToEnd(DiscoverFeaturesUseCase{}.execute(handle, 2, std::nullopt, 1s, answered));

    const auto probed = probedIDs(handle);
    EXPECT_EQ(std::count(probed.begin(), probed.end(), 0x1004), 0) << "not sent again";
    ASSERT_FALSE(result.diagnostics.probeDiagnostics.empty());
    // The diagnostic takes responseIndex 2 from byte 1 and featureIndex 3 from byte 4 of the
    // supplied report.
    EXPECT_EQ(result.diagnostics.probeDiagnostics[0],
              (FeatureDiscoveryProbeDiagnostic{0x1004, FeatureDiscoveryProbeOutcome::found, 2, 3, std::nullopt,
                                               std::nullopt}));
    EXPECT_EQ(result.featureIndexCache,
              (std::map<uint16_t, uint8_t>{{0x0001, 1}, {0x0005, 2}, {0x1004, 3}, {0x2201, 4}, {0x8061, 5}}));
    EXPECT_EQ(result.diagnostics.featureSetState, "enumerated-5-features");
}

TEST(DiscoverFeaturesUseCaseTest, ProbeRepliesAreClassified) {
    // Left at five bytes on purpose: an error this short has no code byte, unlike the padded long
    // reports.
    const auto error5 = HIDReport{0x11, 0x02, 0xFF, 0x00, 0x01};
    const struct {
        const char* name;
        std::variant<HIDReport, std::exception_ptr> reply;
        FeatureDiscoveryProbeDiagnostic expected;
    } cases[] = {
        {"found",
         longReport({0x11, 0x02, 0x00, 0x01, 0x07}),
         {0x1004, FeatureDiscoveryProbeOutcome::found, 2, 7, std::nullopt, std::nullopt}},
        {"index 0",
         longReport({0x11, 0x02, 0x00, 0x01, 0x00}),
         {0x1004, FeatureDiscoveryProbeOutcome::notFound, 2, std::nullopt, std::nullopt, std::nullopt}},
        {"error from another index",
         longReport({0x11, 0x01, 0xFF, 0x00, 0x01, 0x05}),
         {0x1004, FeatureDiscoveryProbeOutcome::wrongDeviceIndex, 1, std::nullopt, std::nullopt, std::nullopt}},
        {"error of 5 bytes",
         error5,
         {0x1004, FeatureDiscoveryProbeOutcome::hidppError, 2, std::nullopt, std::nullopt, std::nullopt}},
        {"error with code",
         longReport({0x11, 0x02, 0xFF, 0x00, 0x01, 0x02}),
         {0x1004, FeatureDiscoveryProbeOutcome::hidppError, 2, std::nullopt, 0x02, std::nullopt}},
        {"short report",
         HIDReport{0x10, 0x02, 0x8F, 0x00, 0x01, 0x09, 0x00},
         {0x1004, FeatureDiscoveryProbeOutcome::invalidResponse, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt}},
        {"time-out",
         std::make_exception_ptr(HIDError::timeout()),
         {0x1004, FeatureDiscoveryProbeOutcome::transportError, std::nullopt, std::nullopt, std::nullopt,
          "Timed out waiting for a HID response from the device."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        if (auto* report = std::get_if<HIDReport>(&c.reply)) {
            handle.reply(*report);
        } else {
            handle.fail(std::get<std::exception_ptr>(c.reply));
        }
        // Knowing only 0x1004 means exactly one probe and no enumeration, so the single reply
        // decides the result.
        const auto result = discover(handle, 2, std::set<uint16_t>{0x1004});
        ASSERT_EQ(result.diagnostics.probeDiagnostics.size(), 1u);
        EXPECT_EQ(result.diagnostics.probeDiagnostics[0], c.expected);
        // Only a found outcome puts an entry in the table.
        EXPECT_EQ(result.featureIndexCache.size(), c.expected.featureIndex ? 1u : 0u);
    }
    // A diagnostic's summary prints the response index in decimal and the error code as two hex
    // digits.
    EXPECT_EQ((FeatureDiscoveryProbeDiagnostic{0x8061, FeatureDiscoveryProbeOutcome::hidppError, 1, std::nullopt, 0x02,
                                               std::nullopt}
                   .summary()),
              "feature 0x8061: hidppError, responseIndex=1, errorCode=0x02");
}

TEST(DiscoverFeaturesUseCaseTest, EnumerationStatesKeepWhatWasRead) {
    FakeDevice complete;
    FakeDevice noFeatureSet;
    // Without 0x0001 in the table, the ROOT lookup answers 0 and enumeration never starts.
    noFeatureSet.features = {0x0000, 0x1004};
    FakeDevice emptySet;
    // The lookup succeeds but the count is 0, so the table keeps only the FeatureSet's own index.
    emptySet.count = 0;
    FakeDevice thirdSilent;
    thirdSilent.silentFeatureSetIndexes = {3};
    const struct {
        const char* name;
        FakeDevice device;
        std::string state;
        std::map<uint16_t, uint8_t> enumerated;
    } cases[] = {
        {"complete",
         complete,
         "enumerated-5-features",
         {{0x0001, 1}, {0x0005, 2}, {0x1004, 3}, {0x2201, 4}, {0x8061, 5}}},
        {"no feature set", noFeatureSet, "root-get-feature-missed", {}},
        {"count 0", emptySet, "count-missed", {{0x0001, 1}}},
        {"index 3 times out",
         thirdSilent,
         "partially-enumerated-4-of-5-features",
         {{0x0001, 1}, {0x0005, 2}, {0x2201, 4}, {0x8061, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        handle.respondWith(c.device);
        // enumerateFeatureSet skips the probes and returns the table together with the state
        // string.
        const auto [table, state] = runToEnd(DiscoverFeaturesUseCase{}.enumerateFeatureSet(handle, 2, 1s));
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(table, c.enumerated);
    }
}

TEST(DiscoverFeaturesUseCaseTest, EnumeratedIndexWinsOverTheProbedOne) {
    ScriptedHIDDeviceHandle handle;
    FakeDevice device;
    // The device is captured by value, so the lambda keeps its own copy of the default table.
    handle.respondWith([device](const HIDReport& request) {
        auto reply = device(request);
        // The probe of 0x2201 says index 4; the device's own table then says 5.
        if (request[2] == 0x00 && request[4] == 0x22 && request[5] == 0x01) reply[4] = 5;
        // Replacing the high ID byte makes index 4 report 0x9901 instead of 0x2201.
        if (request[2] == 0x01 && request[3] == 0x11 && request[4] == 4) reply[4] = 0x99;
        // Index 5 now reports 0x2201 in bytes 4 and 5, so the enumerated entry for 0x2201 is 5.
        if (request[2] == 0x01 && request[3] == 0x11 && request[4] == 5) {
            reply[4] = 0x22;
            reply[5] = 0x01;
        }
        return reply;
    });
    const auto result = discover(handle, 2, std::nullopt);
    EXPECT_EQ(result.featureIndexCache.at(0x2201), 5);
}

TEST(DiscoverFeaturesUseCaseTest, SilentDeviceGivesAnEmptyTableAndOneDiagnosticPerProbe) {
    ScriptedHIDDeviceHandle handle;
    // With no answers, each of the 12 probes still leaves a diagnostic and the FeatureSet lookup
    // fails, so the table is empty.
    handle.timeOutEverything();
    const auto result = discover(handle, 0xFF, std::nullopt);
    EXPECT_TRUE(result.featureIndexCache.empty());
    EXPECT_EQ(result.diagnostics.probeDiagnostics.size(), 12u);
    EXPECT_EQ(result.diagnostics.featureSetState, "root-get-feature-missed");
    EXPECT_FALSE(result.diagnostics.isFeatureSetComplete());
}

TEST(DiscoverFeaturesUseCaseTest, CancelledEnumerationStopsWithWhatItFound) {
    // The caller is cancelled while the device reads index 2: that request still completes, no
    // other one is sent. No probe finds the features at indexes 1 to 3, so each is asked.
    asio::io_context io;
    ScriptedHIDDeviceHandle handle;
    FakeDevice device;
    // Only 0x2201 and 0x8061 are found by probes (at 4 and 5), so indexes 1, 2 and 3 are read in
    // turn.
    device.features = {0x0000, 0x0001, 0x1D4B, 0x00C2, 0x2201, 0x8061};
    Task<FeatureDiscoveryResult> task;
    handle.respondWith([&](const HIDReport& request) {
        if (request[2] == 0x01 && request[3] == 0x11 && request[4] == 1) task.cancel(); // lands during index 2
        return device(request);
    });
    // The first run drives the use case until it stops; the result is then read by a second
    // coroutine.
    task = spawnTask(io.get_executor(), DiscoverFeaturesUseCase{}.execute(handle, 2, std::nullopt, 2s));
    io.run();
    std::optional<FeatureDiscoveryResult> result;
    spawnTask(io.get_executor(),
              [](Task<FeatureDiscoveryResult> t, std::optional<FeatureDiscoveryResult>& out) -> asio::awaitable<void> {
                  auto value = co_await t.value();
                  out = value;
              }(task, result));
    // io.run() returned once it ran out of work, so restart() is needed before the context can run
    // again.
    io.restart();
    io.run();
    ASSERT_TRUE(result);
    // Indexes 1 and 2 were read before the cancellation was seen, giving 2 of the 5 counted
    // features.
    EXPECT_EQ(result->diagnostics.featureSetState, "cancelled-after-2-of-5-features");
    EXPECT_FALSE(result->diagnostics.isFeatureSetComplete());
    const auto lastIndexAsked = handle.requests().back().report[4];
    EXPECT_EQ(lastIndexAsked, 2) << "no request after the cancellation";
}

TEST(DiscoverFeaturesUseCaseTest, CancellationBeforeTheFeatureSetReportsItself) {
    // A cancellation that lands during one request is seen after the next one is sent.
    const auto probes = DiscoverFeaturesUseCase::probeList(std::nullopt);
    const struct {
        const char* name;
        uint16_t cancelledDuringProbe;
        std::string state;
    } cases[] = {
        {"during the first probe", probes.front(), "cancelled-before-lookup"},
        {"during the last probe", probes.back(), "cancelled-before-count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        ScriptedHIDDeviceHandle handle;
        FakeDevice device;
        Task<FeatureDiscoveryResult> task;
        handle.respondWith([&](const HIDReport& request) {
            // Matches ROOT requests by their big-endian feature ID in bytes 4 and 5.
            if (request[2] == 0x00 && (request[4] << 8 | request[5]) == c.cancelledDuringProbe) task.cancel();
            return device(request);
        });
        task = spawnTask(io.get_executor(), DiscoverFeaturesUseCase{}.execute(handle, 2, std::nullopt, 2s));
        io.run();
        std::optional<FeatureDiscoveryResult> result;
        auto wait = [](Task<FeatureDiscoveryResult> t,
                       std::optional<FeatureDiscoveryResult>& out) -> asio::awaitable<void> {
            auto value = co_await t.value();
            out = value;
        };
        spawnTask(io.get_executor(), wait(task, result));
        io.restart();
        io.run();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->diagnostics.featureSetState, c.state);
    }
}

} // namespace
} // namespace korvel::discover_features_use_case_test

/*
 * Builds a map from feature id to feature index for one device in two passes. probeFeatures asks
 * the root for each id from probeList, or reuses a reply the caller already read, and keeps one
 * diagnostic per probe. Unless known features were given, execute then runs enumerateFeatureSet:
 * it finds the feature-set feature, reads its count and walks its entries, reusing indexes that
 * exactly one probe claimed instead of asking again. Every send goes through sendQuietly, so a
 * failure becomes a missing reply, and every loop checks for cancellation before each request.
 */
#include "features/DiscoverFeaturesUseCase.h"

#include "concurrency/Cancellation.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/FeatureSet.h"
#include "hidpp/HIDPPFeatureRegistry.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvel {

namespace {

// The probe loop skips both ids: the root needs no lookup, and enumerateFeatureSet looks up the
// feature set on its own.
constexpr uint16_t rootFeatureID = 0x0000;
constexpr uint16_t discoveryFeatureSetID = 0x0001;
// The software id used by the feature set's count and entry requests.
constexpr uint8_t discoverySoftwareID = 1;

// Sends one request; none when the send failed, with the failure's text.
asio::awaitable<std::optional<HIDReport>> sendQuietly(HIDDeviceHandle& handle, HIDReport request,
                                                      std::optional<Duration> timeout, std::string* failure) {
    // Any exception from the send becomes an empty result, so no caller has to catch. The failure
    // text is kept only when a pointer is given.
    try {
        auto reply = co_await handle.sendReport(std::move(request), timeout);
        co_return reply;
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
    } catch (...) {
        if (failure) *failure = "unknown error";
    }
    co_return std::nullopt;
}

// The reply as a well-formed, non-error FAPResponse of the addressed device; none otherwise.
std::optional<FAPResponse> usableReply(const std::optional<HIDReport>& reply, uint8_t deviceIndex) {
    // A missing reply, an unparseable one, a reply from another device index and an error reply
    // all give none, so callers only tell usable from unusable.
    if (!reply) return std::nullopt;
    auto response = FAPResponse::parse(*reply);
    if (!response || response->deviceIndex != deviceIndex || response->isError) return std::nullopt;
    return response;
}

// Checks run in a fixed order: no reply, unparseable, wrong device index, error report, then found
// or notFound. Each earlier case returns before the later fields are filled. foundIndex is set
// only in the last case, so it stays empty on every failure. For example, an error reply from
// index 1 to a probe of index 1 gives hidppError, with responseDeviceIndex 1 and the reply's error
// code.
FeatureDiscoveryProbeDiagnostic classify(uint16_t featureID, uint8_t deviceIndex, const std::optional<HIDReport>& reply,
                                         const std::string& failure, std::optional<uint8_t>& foundIndex) {
    FeatureDiscoveryProbeDiagnostic probe;
    probe.featureID = featureID;
    if (!reply) {
        probe.outcome = FeatureDiscoveryProbeOutcome::transportError;
        probe.errorDescription = failure;
        return probe;
    }
    const auto response = FAPResponse::parse(*reply);
    if (!response) {
        probe.outcome = FeatureDiscoveryProbeOutcome::invalidResponse;
        return probe;
    }
    // Recorded even when it does not match, so the summary shows which index answered.
    probe.responseDeviceIndex = response->deviceIndex;
    if (response->deviceIndex != deviceIndex) {
        probe.outcome = FeatureDiscoveryProbeOutcome::wrongDeviceIndex;
        return probe;
    }
    if (response->isError) {
        probe.outcome = FeatureDiscoveryProbeOutcome::hidppError;
        probe.errorCode = response->errorCode;
        return probe;
    }
    foundIndex = FeatureIndexHelper::parseFeatureIndex(*response);
    probe.outcome = foundIndex ? FeatureDiscoveryProbeOutcome::found : FeatureDiscoveryProbeOutcome::notFound;
    probe.featureIndex = foundIndex;
    return probe;
}

} // namespace

// Registry ids that are also known come first, in registry order. Known ids the registry lacks
// follow, ascending. Registry ids that are not known are dropped. For example, a registry list [5,
// 2] with known {2, 7, 9} gives [2, 7, 9].
std::vector<uint16_t> DiscoverFeaturesUseCase::probeList(const std::optional<std::set<uint16_t>>& knownFeatures) {
    const auto& base = HIDPPFeatureRegistry::capabilityFeatureIDs();
    if (!knownFeatures) return base;
    std::vector<uint16_t> list;
    for (auto id : base) {
        if (knownFeatures->contains(id)) list.push_back(id);
    }
    for (auto id : *knownFeatures) { // a std::set iterates in ascending order
        if (std::find(base.begin(), base.end(), id) == base.end()) list.push_back(id);
    }
    return list;
}

asio::awaitable<std::pair<DiscoverFeaturesUseCase::FeatureIndexCache, std::vector<FeatureDiscoveryProbeDiagnostic>>>
DiscoverFeaturesUseCase::probeFeatures(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                       std::optional<std::set<uint16_t>> knownFeatures, std::optional<Duration> timeout,
                                       std::map<uint16_t, HIDReport> answeredLookups) const {
    FeatureIndexCache table;
    std::vector<FeatureDiscoveryProbeDiagnostic> probes;
    for (auto featureID : probeList(knownFeatures)) {
        if (featureID == rootFeatureID || featureID == discoveryFeatureSetID) continue;
        // Checked before each probe; breaking keeps the table and the diagnostics of the probes
        // already done.
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        std::string failure;
        std::optional<HIDReport> reply;
        // A reply read beforehand is classified like a fresh one, so it can still be rejected as
        // coming from the wrong index or as an error.
        if (const auto answered = answeredLookups.find(featureID); answered != answeredLookups.end()) {
            reply = answered->second;
        } else {
            auto request = FeatureIndexHelper::makeGetFeatureRequest(deviceIndex, featureID);
            reply = co_await sendQuietly(handle, std::move(request), timeout, &failure);
        }
        std::optional<uint8_t> index;
        probes.push_back(classify(featureID, deviceIndex, reply, failure, index));
        // Only a found probe enters the table; every other outcome leaves only its diagnostic.
        if (index) table[featureID] = *index;
    }
    co_return std::make_pair(std::move(table), std::move(probes));
}

asio::awaitable<std::pair<DiscoverFeaturesUseCase::FeatureIndexCache, std::string>>
DiscoverFeaturesUseCase::enumerateFeatureSet(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                             std::optional<Duration> timeout, FeatureIndexCache probed) const {
    // An index a probe just found a feature at is that index's entry: over a receiver every request
    // costs the radio tens of milliseconds. An index two probes claimed is asked.
    std::map<uint8_t, std::optional<uint16_t>> probedEntries;
    // Maps each index to the feature a probe found there. A second claim on the same index clears
    // the entry, so the loop below asks the device about that index. For example, probes {A→3,
    // B→3, C→5} give {3: none, 5: C}.
    for (const auto& [featureID, index] : probed) {
        const auto [entry, inserted] = probedEntries.try_emplace(index, featureID);
        if (!inserted) entry->second.reset();
    }
    FeatureIndexCache table;
    // Each stage first checks for cancellation and returns a state naming where it stopped,
    // together with the table so far: empty before the lookup, only the feature-set entry before
    // the count.
    const bool cancelledBeforeLookup = co_await isTaskCancelled();
    if (cancelledBeforeLookup) co_return std::make_pair(std::move(table), std::string("cancelled-before-lookup"));
    auto lookupRequest = FeatureIndexHelper::makeGetFeatureRequest(deviceIndex, discoveryFeatureSetID);
    const auto lookupReply = co_await sendQuietly(handle, std::move(lookupRequest), timeout, nullptr);
    // A send failure, a wrong index, an error reply or an unparseable index all end in
    // root-get-feature-missed with an empty table.
    const auto lookup = usableReply(lookupReply, deviceIndex);
    const auto featureSetIndex = lookup ? FeatureIndexHelper::parseFeatureIndex(*lookup) : std::nullopt;
    if (!featureSetIndex) co_return std::make_pair(std::move(table), std::string("root-get-feature-missed"));

    // The feature set's own index goes into the table, so callers get it along with the others.
    table[discoveryFeatureSetID] = *featureSetIndex;
    const bool cancelledBeforeCount = co_await isTaskCancelled();
    if (cancelledBeforeCount) co_return std::make_pair(std::move(table), std::string("cancelled-before-count"));
    // Function 0 returns the count in the first parameter byte. A missing reply, an unusable reply
    // or an empty reply counts as 0 and ends the read with count-missed.
    auto countRequest = FAPRequest::build(deviceIndex, *featureSetIndex, 0, discoverySoftwareID);
    const auto countRaw = co_await sendQuietly(handle, std::move(countRequest), timeout, nullptr);
    const auto countReply = usableReply(countRaw, deviceIndex);
    const int count = countReply && !countReply->params.empty() ? countReply->params[0] : 0;
    if (count == 0) co_return std::make_pair(std::move(table), std::string("count-missed"));

    int successes = 0;
    bool cancelled = false;
    // Reads indexes 1 through count. The count comes from one byte, so it is at most 255 and the
    // cast to uint8_t never wraps.
    for (int i = 1; i <= count; ++i) {
        // A full enumeration can be 255 requests: a cancelled caller gets what was read so far.
        cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        const auto index = static_cast<uint8_t>(i);
        // Only an index with a single probed claim skips the request; a cleared, contested entry
        // falls through and is asked.
        if (const auto known = probedEntries.find(index); known != probedEntries.end() && known->second) {
            table[*known->second] = index;
            ++successes;
            continue;
        }
        const std::vector<uint8_t> params = {index};
        auto request = FAPRequest::build(deviceIndex, *featureSetIndex, 1, discoverySoftwareID, params);
        const auto raw = co_await sendQuietly(handle, std::move(request), timeout, nullptr);
        const auto reply = usableReply(raw, deviceIndex);
        const auto entry = reply ? FeatureSet::parseFeatureEntry(*reply) : std::nullopt;
        // A failed entry read is skipped without retrying, leaving successes below count, which
        // gives the partial state.
        if (!entry) continue;
        // If two indexes report the same feature id, the later index wins.
        table[entry->featureID] = index;
        ++successes;
    }
    // Cancellation takes precedence, then complete versus partial. The complete state reports
    // table.size(), which includes the feature-set entry and collapses repeated ids, so it can
    // differ from count. For example, count 3 read as three distinct ids that are not the feature
    // set gives enumerated-4-features.
    std::string state = cancelled            ? fmt::format("cancelled-after-{}-of-{}-features", successes, count)
                        : successes == count ? fmt::format("enumerated-{}-features", table.size())
                                             : fmt::format("partially-enumerated-{}-of-{}-features", successes, count);
    co_return std::make_pair(std::move(table), std::move(state));
}

// Probe diagnostics are always returned. With known features the feature set is never read, and
// only probed indexes make up the table.
asio::awaitable<FeatureDiscoveryResult>
DiscoverFeaturesUseCase::execute(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                 std::optional<std::set<uint16_t>> knownFeatures, std::optional<Duration> timeout,
                                 std::map<uint16_t, HIDReport> answeredLookups) const {
    auto [table, probes] =
        co_await probeFeatures(handle, deviceIndex, knownFeatures, timeout, std::move(answeredLookups));
    FeatureDiscoveryResult result;
    result.diagnostics.deviceIndex = deviceIndex;
    result.diagnostics.probeDiagnostics = std::move(probes);
    if (knownFeatures) {
        result.diagnostics.featureSetState = "skipped-known-features";
        result.featureIndexCache = std::move(table);
        co_return result;
    }
    // The probed table is passed in so that indexes confirmed by a single probe are not asked
    // again.
    auto [enumerated, state] = co_await enumerateFeatureSet(handle, deviceIndex, timeout, table);
    // Probed ids that the enumeration did not report stay in the table.
    for (const auto& [featureID, index] : enumerated) table[featureID] = index; // the device's own table wins
    result.featureIndexCache = std::move(table);
    result.diagnostics.featureSetState = std::move(state);
    co_return result;
}

// Runs execute with no pre-read replies and returns only the table, dropping the diagnostics.
asio::awaitable<DiscoverFeaturesUseCase::FeatureIndexCache>
DiscoverFeaturesUseCase::featureIndexCache(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                           std::optional<std::set<uint16_t>> knownFeatures,
                                           std::optional<Duration> timeout) const {
    auto result = co_await execute(handle, deviceIndex, std::move(knownFeatures), timeout);
    co_return std::move(result.featureIndexCache);
}

} // namespace korvel

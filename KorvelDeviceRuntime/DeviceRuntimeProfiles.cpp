/*
 * Lists, applies and switches stored device profiles. Each public entry point moves onto strand_,
 * and writes run under withDeviceMutationGate. Applying builds a verified context, checks the
 * needed features, reads DPI and polling baselines, plans the button writes, and hands everything
 * to ApplyProfileUseCase. The use case gets a pre-send epoch check and a final verification step
 * that alone updates the runtime's cached DPI, rate and controls. Switching saves the new active
 * flags first and then applies; on failure it restores the saved file from profiles_.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Actor.h"
#include "features/ApplyProfileUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <exception>

namespace korvel {

namespace profile_operations {

constexpr uint16_t adjustableDPIFeatureID = HIDPPConstants::adjustableDPIFeatureID;
constexpr uint16_t reportRateFeatureID = HIDPPConstants::reportRateFeatureID;
constexpr uint16_t extendedReportRateFeatureID = HIDPPConstants::extendedReportRateFeatureID;
constexpr uint16_t reprogrammableControlsFeatureID = HIDPPConstants::reprogrammableControlsFeatureID;
// A 0x8060 rate is written in the interval encoding.
constexpr uint8_t standardPollingEncoding = 0;

// The sensor whose DPI the profile writes, and so the one its baseline, undo and read-back address.
uint8_t dpiSensor(const SensorDPI& setting) {
    // The index must fit one byte: a negative value or one above 255, such as 256, throws
    // unexpectedResponse.
    if (setting.sensorIndex < 0 || setting.sensorIndex > 0xFF) throw DeviceError::unexpectedResponse();
    return static_cast<uint8_t>(setting.sensorIndex);
}

// An absent value or one outside 0..0xFFFF becomes nullopt, e.g. -1 or 70000, so an out-of-range
// remap is recorded as no remap.
std::optional<uint16_t> sixteenBits(const std::optional<int64_t>& value) {
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

bool sameRemap(const std::optional<int64_t>& device, const std::optional<uint16_t>& saved) {
    // Two absent values are equal, and one present with one absent differ; otherwise the int64 and
    // uint16 values are compared numerically.
    if (device.has_value() != saved.has_value()) return false;
    return !device || *device == *saved;
}

// What the use case writes the rate with. It takes 0x8061 whenever cached; when the supported-rate
// mask was read from 0x8060, the rate goes to 0x8060 instead (as the runtime reads it), and a mask
// never reaches the feature it was not read from.
struct RateWrite {
    // A copy of the context's cache, with the extended feature possibly removed.
    std::map<uint16_t, uint8_t> featureIndexCache;
    // Stays 0 unless the mask was read from the very feature being written.
    uint16_t supportedPollingMask = 0;
};

// Example: mask read from reportRate with both features cached: extended is erased, reportRate is
// written and the mask is passed. Mask read from extended with both cached: extended is written
// and the mask is passed. Mask read from extended with only reportRate cached: reportRate is
// written with mask 0.
RateWrite rateWrite(const DeviceOperationContext& context) {
    RateWrite write{context.featureIndexCache, 0};
    auto& cache = write.featureIndexCache;
    const auto maskFeature = context.supportedPollingFeatureID;
    // The erase needs reportRate itself cached; if only extended is cached, it stays and, its mask
    // source differing, gets mask 0.
    if (maskFeature == reportRateFeatureID && cache.contains(reportRateFeatureID)) {
        cache.erase(extendedReportRateFeatureID);
    }
    const uint16_t written =
        cache.contains(extendedReportRateFeatureID) ? extendedReportRateFeatureID : reportRateFeatureID;
    if (maskFeature == written) write.supportedPollingMask = context.supportedPollingMask;
    return write;
}

// Records a control's current remap and diversion as the undo entry for the use case; the control
// ID is narrowed to 16 bits by the cast.
ButtonReportingRollback rollbackOf(const ButtonInfo& control) {
    ButtonReportingRollback entry;
    entry.controlId = static_cast<uint16_t>(control.controlId);
    entry.targetCID = sixteenBits(control.remappedTo);
    entry.diverted = control.isDiverted;
    return entry;
}

std::vector<int64_t> controlIDsOf(const std::vector<SavedButtonMapping>& mappings) {
    std::vector<int64_t> ids;
    for (const auto& mapping : mappings) ids.push_back(mapping.controlId);
    return ids;
}

bool mapsControl(const DeviceProfile& profile, int64_t controlID) {
    const auto& mappings = profile.buttonMappings();
    return std::any_of(mappings.begin(), mappings.end(),
                       [controlID](const SavedButtonMapping& mapping) { return mapping.controlId == controlID; });
}

// Gives one ProfileInfo per profile, in the stored order, carrying every DPI setting.
std::vector<ProfileInfo> summaries(const std::vector<DeviceProfile>& profiles) {
    std::vector<ProfileInfo> infos;
    infos.reserve(profiles.size());
    for (const auto& profile : profiles) {
        ProfileInfo info;
        info.name = profile.name();
        info.isActive = profile.isActive();
        for (const auto& setting : profile.dpiSettings())
            info.dpiSettings.push_back({setting.sensorIndex, setting.dpi});
        info.pollingRateHz = profile.pollingRateHz();
        infos.push_back(std::move(info));
    }
    return infos;
}

} // namespace profile_operations

const Logger& DeviceRuntime::profilesLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime+Profiles"};
    return logger;
}

asio::awaitable<std::vector<ProfileInfo>> DeviceRuntime::runtimeProfiles() {
    // shared_from_this keeps the runtime alive while the operation waits for and runs on the
    // strand, where it cannot race other strand work on profiles_.
    auto operation = runtimeProfilesOnRuntime(shared_from_this());
    auto infos = co_await runOn(strand_, std::move(operation));
    co_return infos;
}

asio::awaitable<std::vector<ProfileInfo>> DeviceRuntime::runtimeProfilesOnRuntime(std::shared_ptr<DeviceRuntime> self) {
    co_return profile_operations::summaries(self->profiles_);
}

asio::awaitable<void> DeviceRuntime::applyProfile(DeviceProfile profile) {
    auto operation = applyProfileOnRuntime(shared_from_this(), std::move(profile));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::applyProfileOnRuntime(std::shared_ptr<DeviceRuntime> self, DeviceProfile profile) {
    // The profile is captured by copy, and the nullopt context makes performApplyProfile build and
    // verify its own.
    auto body = [self, profile]() { return self->performApplyProfile(profile, std::nullopt); };
    // The context is only for a switch's own last check.
    const auto used = co_await self->withDeviceMutationGate(true, std::move(body));
    (void)used;
    co_return;
}

asio::awaitable<void> DeviceRuntime::switchProfile(std::string name) {
    auto operation = switchProfileOnRuntime(shared_from_this(), std::move(name));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::switchProfileOnRuntime(std::shared_ptr<DeviceRuntime> self, std::string name) {
    // The body runs under the same mutation gate as an apply, so a switch and an apply never
    // interleave their writes.
    auto body = [self, name]() { return self->performSwitchProfile(name); };
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

asio::awaitable<DeviceRuntime::ProfileApplicationContext>
DeviceRuntime::makeProfileApplicationContext(DeviceProfile profile) {
    auto unverified = makeOperationContext();
    auto operation = co_await verifyReceiverTargetIdentity(std::move(unverified));
    const auto nodeID = activeGraphTargetID();
    if (!nodeID || *nodeID != profile.deviceIdentifier()) throw DeviceError::operationSuperseded();
    ProfileApplicationContext context;
    context.deviceIdentifier = *nodeID;
    context.operation = std::move(operation);
    co_return context;
}

asio::awaitable<DeviceRuntime::ProfileApplicationContext>
DeviceRuntime::performApplyProfile(DeviceProfile profile, std::optional<ProfileApplicationContext> given) {
    using namespace profile_operations;
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    // A switch passes its own context here, so the identity is verified only once for it.
    std::optional<ProfileApplicationContext> ticket = std::move(given);
    if (!ticket) {
        auto made = co_await makeProfileApplicationContext(profile);
        ticket.emplace(std::move(made));
    }
    const ProfileApplicationContext applied = std::move(*ticket);
    const DeviceOperationContext& context = applied.operation;
    // The context is re-checked after every await below, because the target can change while
    // suspended.
    ensureOperationContextCurrent(context);

    const auto& cache = context.featureIndexCache;
    const bool hasDPI = !profile.dpiSettings().empty();
    const bool writesPollingRate = profile.writesPollingRate();
    // The feature preconditions are checked before any read or write, so a profile the device
    // cannot take fails with nothing changed.
    if (hasDPI && !cache.contains(adjustableDPIFeatureID)) throw DeviceError::featureNotFound(adjustableDPIFeatureID);
    if (writesPollingRate && !cache.contains(extendedReportRateFeatureID) && !cache.contains(reportRateFeatureID)) {
        throw DeviceError::featureNotFound(reportRateFeatureID);
    }

    // Baselines: nothing has been written yet, so a failed read ends the application as it is.
    std::optional<int> dpiBaseline;
    if (hasDPI) {
        // Only the first DPI setting's sensor is read for the baseline.
        const uint8_t sensor = dpiSensor(profile.dpiSettings().front());
        const int64_t current = co_await readCurrentDPI(context, cache.at(adjustableDPIFeatureID), sensor);
        dpiBaseline = static_cast<int>(current);
    }
    ensureOperationContextCurrent(context);

    std::optional<int> pollingBaseline;
    if (writesPollingRate) {
        const int64_t current = co_await readCurrentPollingRate(context);
        pollingBaseline = static_cast<int>(current);
    }
    ensureOperationContextCurrent(context);

    auto buttons = co_await planProfileButtons(profile, context);
    ensureOperationContextCurrent(context);
    DeviceProfile written = profile;
    // The written profile carries the planned mappings, which may drop controls the mouse lacks
    // and add resets of unmapped diverted controls.
    written.setButtonMappings(std::move(buttons.mappings));

    const auto rates = rateWrite(context);
    // Passed to the use case as its pre-send check; it checks epochs only, not the whole context.
    ApplyProfileUseCase::PreSendCheck check = [context] { ensureOperationEpochsCurrent(context); };
    // Verifies the whole profile, not only what the use case found different.
    ApplyProfileUseCase::FinalStep verify = [this, written, context, hasDPI, writesPollingRate,
                                             held = buttons.heldControls] {
        return verifyAppliedProfile(written, context, hasDPI, writesPollingRate, held);
    };
    const ApplyProfileUseCase useCase;
    auto application =
        useCase.execute(written, *context.handle, context.deviceIndex, rates.featureIndexCache,
                        rates.supportedPollingMask, standardPollingEncoding, dpiBaseline, pollingBaseline,
                        std::move(buttons.baseline), std::move(check), std::move(verify));
    // The use case does the writes and then runs verify as its final step; its exceptions
    // propagate to the caller.
    co_await std::move(application);

    ensureOperationContextCurrent(context);
    // The context is returned so a switch can check it once more after the application.
    co_return applied;
}

asio::awaitable<DeviceRuntime::ProfileButtonPlan> DeviceRuntime::planProfileButtons(DeviceProfile profile,
                                                                                    DeviceOperationContext context) {
    using namespace profile_operations;
    ProfileButtonPlan plan;
    const auto& mapped = profile.buttonMappings();
    const auto feature = context.featureIndexCache.find(reprogrammableControlsFeatureID);
    // Without the reprogrammable-controls feature, the plan is empty and every mapped control is
    // logged as not on the mouse.
    if (feature == context.featureIndexCache.end()) {
        logControlsNotOnMouse(controlIDsOf(mapped));
        co_return plan;
    }
    // held means control infos are already cached from an earlier read.
    const bool held = !buttonMappings_.empty();
    // Without mappings of its own, a profile reads the controls only when the cache cannot rule
    // out a diversion.
    const bool mayHoldDiversion = !held || std::any_of(buttonMappings_.begin(), buttonMappings_.end(),
                                                       [](const ButtonInfo& control) { return control.isDiverted; });
    // Example: a profile that maps nothing, with cached controls none of which is diverted,
    // returns an empty plan without reading the device; an empty cache always leads to a read.
    if (mapped.empty() && !mayHoldDiversion) co_return plan;

    std::vector<ButtonInfo> controls;
    if (held) {
        // The control infos stay while the mouse stays paired; only the reporting of the controls
        // this application may write can have changed.
        std::vector<int64_t> needed;
        // Only diverted controls and controls the profile maps are re-read.
        for (const auto& control : buttonMappings_) {
            if (control.isDiverted || mapsControl(profile, control.controlId)) needed.push_back(control.controlId);
        }
        auto read = co_await readControlReportings(context, feature->second, buttonMappings_, std::move(needed));
        controls = std::move(read);
    } else {
        auto read = co_await readButtonControls(context);
        controls = std::move(read);
    }
    const auto byID = buttonInfoByControlID(controls);

    // What is written: the mappings of the controls the mouse has (a profile made on another mouse
    // still brings the rest), plus every control diverted on the device that the profile does not
    // map, back to normal reporting; a diverted control nobody maps is a dead button.
    std::vector<int64_t> missing;
    for (const auto& mapping : mapped) {
        const auto found = byID.find(mapping.controlId);
        if (found == byID.end()) {
            missing.push_back(mapping.controlId);
            continue;
        }
        plan.mappings.push_back(mapping);
        plan.baseline.push_back(rollbackOf(found->second));
    }
    logControlsNotOnMouse(missing);
    // kept marks where the appended resets of diverted controls begin.
    const auto kept = plan.mappings.size();
    for (const auto& control : controls) {
        if (!control.isDiverted || mapsControl(profile, control.controlId)) continue;
        // A reset carries no remap and no diversion.
        plan.mappings.push_back(SavedButtonMapping{static_cast<uint16_t>(control.controlId), std::nullopt, false});
        plan.baseline.push_back(rollbackOf(control));
    }
    if (plan.mappings.size() > kept) {
        profilesLogger().info("Putting {} diverted control(s) the profile does not map back to normal reporting",
                              plan.mappings.size() - kept);
    }
    // The freshly read controls are stored before anything is written.
    storeButtonMappings(context, controls);
    // heldControls is filled only when controls were already cached, so verification takes the
    // reporting-only read.
    if (held) plan.heldControls = std::move(controls);
    co_return plan;
}

void DeviceRuntime::logControlsNotOnMouse(const std::vector<int64_t>& controlIDs) {
    // The set of logged controls is cleared whenever the target session generation changes, so
    // each absent control is logged at most once per session.
    if (missingControlsLogSession_ != targetSessionGeneration_) {
        missingControlsLogSession_ = targetSessionGeneration_;
        loggedMissingControls_.clear();
    }
    for (const auto controlID : controlIDs) {
        if (!loggedMissingControls_.insert(controlID).second) continue;
        profilesLogger().notice("The mouse has no control 0x{:04X}: the profile's mapping of it is skipped", controlID);
    }
}

asio::awaitable<void> DeviceRuntime::verifyAppliedProfile(DeviceProfile profile, DeviceOperationContext context,
                                                          bool verifiesDPI, bool verifiesPollingRate,
                                                          std::optional<std::vector<ButtonInfo>> heldControls) {
    using namespace profile_operations;
    // Reads back the first DPI setting's sensor, the polling rate and the button mappings. Any
    // mismatch throws before a single runtime field is updated.
    const auto& cache = context.featureIndexCache;
    std::optional<int64_t> verifiedDPI;
    const auto dpiFeature = cache.find(adjustableDPIFeatureID);
    if (verifiesDPI && !profile.dpiSettings().empty() && dpiFeature != cache.end()) {
        const auto& setting = profile.dpiSettings().front();
        const int64_t current = co_await readCurrentDPI(context, dpiFeature->second, dpiSensor(setting));
        // A DPI that differs from the written value fails the whole application.
        if (current != setting.dpi) throw DeviceError::unexpectedResponse();
        // The runtime's current DPI is sensor 0's, as every other read and write of it.
        if (setting.sensorIndex == 0) verifiedDPI = setting.dpi;
    }
    if (verifiesPollingRate) {
        const int64_t current = co_await readCurrentPollingRate(context);
        if (current != profile.pollingRateHz()) throw DeviceError::unexpectedResponse();
    }
    std::optional<std::vector<ButtonInfo>> controls;
    if (!profile.buttonMappings().empty()) {
        auto read = co_await verifyAppliedButtonMappings(profile, context, std::move(heldControls));
        controls.emplace(std::move(read));
    }
    // This is the last check, and no await follows it, so the stored fields below belong to the
    // checked target.
    ensureOperationContextCurrent(context);

    // No suspension from the check to the last field.
    if (controls) storeButtonMappings(context, std::move(*controls));
    if (verifiedDPI) currentDPI_ = verifiedDPI;
    if (verifiesPollingRate) pollingRateHz_ = profile.pollingRateHz();
    co_return;
}

asio::awaitable<std::vector<ButtonInfo>>
DeviceRuntime::verifyAppliedButtonMappings(DeviceProfile profile, DeviceOperationContext context,
                                           std::optional<std::vector<ButtonInfo>> heldControls) {
    std::vector<ButtonInfo> controls;
    // With held controls, only the reportings of the written controls are re-read; otherwise every
    // control is read.
    if (heldControls) {
        using namespace profile_operations;
        const uint8_t featureIndex = context.featureIndexCache.at(reprogrammableControlsFeatureID);
        auto written = controlIDsOf(profile.buttonMappings());
        auto read = co_await readControlReportings(context, featureIndex, std::move(*heldControls), std::move(written));
        controls = std::move(read);
    } else {
        auto read = co_await readButtonControls(context);
        controls = std::move(read);
    }
    const auto byID = buttonInfoByControlID(controls);
    for (const auto& mapping : profile.buttonMappings()) {
        const auto found = byID.find(mapping.controlId);
        // A mapped control absent from the read-back counts as a failed command, as does any remap
        // or diversion mismatch.
        if (found == byID.end()) throw DeviceError::hidCommandFailed();
        const auto& control = found->second;
        if (!profile_operations::sameRemap(control.remappedTo, mapping.remappedTo) ||
            control.isDiverted != mapping.diverted) {
            throw DeviceError::hidCommandFailed();
        }
    }
    co_return controls;
}

std::map<int64_t, ButtonInfo> DeviceRuntime::buttonInfoByControlID(const std::vector<ButtonInfo>& controls) {
    std::map<int64_t, ButtonInfo> byID;
    for (const auto& control : controls) {
        // A control ID that appears twice in one reply throws unexpectedResponse.
        if (!byID.emplace(control.controlId, control).second) throw DeviceError::unexpectedResponse();
    }
    return byID;
}

// Steps run in order: find the first profile with this name, build the context, save the list with
// the new active flags and identifier, and apply. profiles_ and activeProfileName_ change only
// after the apply succeeds.
asio::awaitable<void> DeviceRuntime::performSwitchProfile(std::string name) {
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto chosen = std::find_if(profiles_.begin(), profiles_.end(),
                                     [&name](const DeviceProfile& profile) { return profile.name() == name; });
    if (chosen == profiles_.end()) throw DeviceError::profileNotFound();
    const auto chosenIndex = static_cast<std::size_t>(chosen - profiles_.begin());
    const DeviceProfile profile = *chosen;

    const auto context = co_await makeProfileApplicationContext(profile);
    // The change is made on a copy, so profiles_ keeps the previous list until success and the
    // restore path can save it.
    auto updated = profiles_;
    for (std::size_t index = 0; index < updated.size(); ++index) {
        updated[index].setIsActive(index == chosenIndex);
    }
    updated[chosenIndex].setDeviceIdentifier(context.deviceIdentifier);
    // The save (an fsync) runs off the strand; the mutation gate stays held across it.
    auto save = startBlocking([store = profilePersistence_, updated] { store->saveProfiles(updated); });
    co_await save.value();

    std::exception_ptr failure;
    try {
        // The context is passed on, so the application skips rebuilding and re-verifying it.
        auto application = performApplyProfile(profile, context);
        const auto applied = co_await std::move(application);
        ensureOperationContextCurrent(applied.operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The stored file goes back to the list the runtime still holds.
        std::exception_ptr restoreFailure;
        try {
            auto restore =
                startBlocking([store = profilePersistence_, kept = profiles_] { store->saveProfiles(kept); });
            co_await restore.value();
        } catch (...) {
            restoreFailure = std::current_exception();
        }
        // When the restore succeeds, the original error is rethrown; when it fails too,
        // rollbackFailed carries both messages.
        if (!restoreFailure) std::rethrow_exception(failure);
        throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"),
                                          exceptionText(restoreFailure, "unknown error"));
    }
    // This is reached only after both the save and the apply succeeded.
    profiles_ = std::move(updated);
    activeProfileName_ = name;
    profilesLogger().info("Switched to profile '{}'", name);
    co_return;
}

} // namespace korvel

/*
 * Works out which writes a profile needs, and checks the data the undo depends on, before execute
 * sends anything. changedSettings drops every setting that already matches the device's readings
 * and keeps restore entries only for the controls still written. hasApplicableWrites decides
 * whether the host-mode switch is needed, and validateRollbackPlan makes sure every mapped control
 * has exactly one restore entry.
 */
#include "features/ApplyProfileUseCase.h"

#include "KorvelServices/DeviceError.h"

#include <algorithm>
#include <set>

namespace korvel {

namespace {

// Two mappings report alike when both the diverted flag and the target control match; the caller
// has already matched the control id.
bool reportsAlike(const SavedButtonMapping& mapping, const ButtonReportingRollback& current) {
    return mapping.diverted == current.diverted && mapping.remappedTo == current.targetCID;
}

} // namespace

ProfileApplicationWritePlan
ApplyProfileUseCase::changedSettings(const DeviceProfile& profile, std::optional<int> currentDPI,
                                     std::optional<int> currentPollingRateHz,
                                     const std::vector<ButtonReportingRollback>& currentMappings) {
    auto reduced = profile;
    // Only the first sensor's DPI is written, so only it decides.
    if (!reduced.dpiSettings().empty() && currentDPI && *currentDPI == reduced.dpiSettings().front().dpi) {
        reduced.setDpiSettings({});
    }
    if (reduced.writesPollingRate() && currentPollingRateHz && *currentPollingRateHz == reduced.pollingRateHz()) {
        reduced.setWritesPollingRate(false);
    }

    std::vector<SavedButtonMapping> kept;
    for (const auto& mapping : profile.buttonMappings()) {
        const auto current =
            std::find_if(currentMappings.begin(), currentMappings.end(),
                         [&](const ButtonReportingRollback& entry) { return entry.controlId == mapping.controlId; });
        // A control with no current entry is kept; when the button feature is present,
        // validateRollbackPlan rejects that case in execute.
        if (current == currentMappings.end() || !reportsAlike(mapping, *current)) kept.push_back(mapping);
    }
    std::vector<ButtonReportingRollback> restore;
    // Example: the profile maps 0xc3 and 0xc4, and the device already reports 0xc3 the same way.
    // Only 0xc4 is kept, and only its current entry is restored, in the order of currentMappings.
    for (const auto& entry : currentMappings) {
        const bool written = std::any_of(kept.begin(), kept.end(), [&](const SavedButtonMapping& mapping) {
            return mapping.controlId == entry.controlId;
        });
        if (written) restore.push_back(entry);
    }
    reduced.setButtonMappings(std::move(kept));
    return ProfileApplicationWritePlan{std::move(reduced), std::move(restore)};
}

bool ApplyProfileUseCase::hasApplicableWrites(const DeviceProfile& profile,
                                              const FeatureIndexCache& featureIndexCache) {
    const auto has = [&](uint16_t feature) { return featureIndexCache.contains(feature); };
    // Mirrors the feature and emptiness conditions that execute tests before each write step.
    if (has(adjustableDPI) && !profile.dpiSettings().empty()) return true;
    if (profile.writesPollingRate() && (has(reportRate) || has(extendedReportRate))) return true;
    return has(reprogrammableControls) && !profile.buttonMappings().empty();
}

void ApplyProfileUseCase::validateRollbackPlan(const std::vector<SavedButtonMapping>& mappings,
                                               const std::vector<ButtonReportingRollback>& rollback) {
    // With no mappings the restore list is never used, so even duplicates in it pass.
    if (mappings.empty()) return;
    std::set<uint16_t> listed;
    for (const auto& entry : rollback) {
        // A second restore entry for the same control fails the plan.
        if (!listed.insert(entry.controlId).second) throw DeviceError::unexpectedResponse();
    }
    for (const auto& mapping : mappings) {
        if (!listed.contains(mapping.controlId)) throw DeviceError::unexpectedResponse();
    }
}

} // namespace korvel

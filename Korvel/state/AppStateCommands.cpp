/*
 * Carries out the user's commands that change profiles and button mappings. Create, update and
 * duplicate share one dispatcher, which edits the profile model, refreshes the device mirrors and
 * records an analytics event. Deleting the active profile first applies another profile and leaves
 * the deletion to that apply's commit. Each button mapping save or reset spawns a write task keyed
 * by control id. Each start cancels that control's running task and raises a per-control
 * generation, and only the task still holding the current generation may change the profile model
 * or remove its task entry. Shared fields are copied, edited and handed back through
 * changes_.assign with their Field tag.
 */
#include "Korvel/state/AppState.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ProfileModel.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/Cancellation.h"

#include <algorithm>
#include <utility>

namespace korvel {

void AppState::createProfile(const AppProfile& profile) {
    performProfileCommand(profile, KorvelAnalyticsEventName::profileCreated);
}

void AppState::saveEditedProfile(const AppProfile& profile) {
    performProfileCommand(profile, KorvelAnalyticsEventName::profileUpdated);
}

void AppState::duplicateProfile(const AppProfile& profile) {
    performProfileCommand(profile, KorvelAnalyticsEventName::profileDuplicated);
}

// The event both selects the model operation and names the analytics event that is tracked
// afterwards.
void AppState::performProfileCommand(const AppProfile& profile, KorvelAnalyticsEventName event) {
    // A copy: the caller may pass an element of the list that the command changes.
    const AppProfile given = profile;
    if (event == KorvelAnalyticsEventName::profileCreated) {
        profile_->addProfile(given);
    } else if (event == KorvelAnalyticsEventName::profileUpdated) {
        profile_->updateProfile(given);
    } else if (event == KorvelAnalyticsEventName::profileDuplicated) {
        profile_->duplicateProfile(given);
    } else {
        // Any event other than the three profile commands changes nothing, refreshes nothing and
        // records nothing.
        return;
    }
    refreshDeviceMirrors();
    // Analytics learns only whether the profile is bound to an application, through has_value on
    // boundAppBundleID.
    trackProfileEvent(event, given.boundAppBundleID.has_value());
}

void AppState::deleteProfile(const AppProfile& profile) {
    const AppProfile deleted = profile;
    const auto& active = profile_->activeProfile();
    // Deleting a profile that is not active, or the only profile, falls through to the immediate
    // deletion below.
    if (active && active->id == deleted.id) {
        const auto& profiles = profile_->profiles();
        // The successor is the first other profile in list order. For [A, B, C], deleting active A
        // applies B, and deleting active B applies A.
        const auto successor = std::find_if(profiles.begin(), profiles.end(),
                                            [&](const AppProfile& each) { return each.id != deleted.id; });
        if (successor != profiles.end()) {
            // The mouse carries the deleted profile: it goes only once another one is on the mouse.
            const AppProfile next = *successor;
            resetButtonPressState();
            // The commit holds only a weak pointer. If AppState is gone by the time the apply
            // succeeds, the deletion and its event never happen.
            const std::weak_ptr<AppState> weak = weak_from_this();
            beginProfileApply(next, ProfileIntentSessionPolicy::fixed, [weak, deleted] {
                const auto self = weak.lock();
                if (!self) return;
                self->profile_->deleteProfile(deleted.id);
                self->trackProfileEvent(KorvelAnalyticsEventName::profileDeleted, deleted.boundAppBundleID.has_value());
            });
            return;
        }
    }
    profile_->deleteProfile(deleted.id);
    refreshDeviceMirrors();
    trackProfileEvent(KorvelAnalyticsEventName::profileDeleted, deleted.boundAppBundleID.has_value());
}

void AppState::saveButtonMapping(const AppButtonMapping& mapping) {
    const AppButtonMapping given = mapping;
    // The accessibility trust is refreshed only for actions that need it, because the &&
    // short-circuits. A refused action records "unavailable" and starts no write.
    if (given.action.requiresAccessibility() && !refreshAccessibilityTrust()) {
        reportButtonMappingUnavailable(given.action);
        return;
    }
    resetButtonPressState();
    startButtonMappingTask(given);
    // The "requested" event is recorded when the write starts, before the device has answered.
    captureButtonMappingChanged(std::string(given.action.actionCategory()), "requested");
}

void AppState::resetButtonMapping(const AppButtonMapping& mapping) {
    const AppButtonMapping given = mapping;
    const auto& mappings = profile_->buttonMappings();
    const bool present = std::any_of(mappings.begin(), mappings.end(),
                                     [&](const AppButtonMapping& each) { return each.id == given.id; });
    // Resetting a mapping id the model does not hold does nothing and records nothing.
    if (!present) return;
    resetButtonPressState();
    startButtonRestoreTask(given);
    // A reset always reports the category "disabled", whatever the mapping's action was.
    captureButtonMappingChanged("disabled", "requested");
}

void AppState::reportButtonMappingUnavailable(const ButtonAction& action) {
    captureButtonMappingChanged(std::string(action.actionCategory()), "unavailable");
}

void AppState::captureButtonMappingChanged(const std::string& actionCategory, const std::string& outcome) {
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::actionCategory, KorvelAnalyticsValue::category(actionCategory)},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(outcome)},
    };
    const auto event = KorvelAnalyticsEventName::buttonMappingChanged;
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

AppState::ButtonRemapRequest AppState::remapRequest(const ButtonAction& action) {
    // The mouse itself carries out a remap to another control; everything else is diverted to us.
    if (const auto* control = action.as<ButtonAction::DeviceControl>()) return {control->controlId, false};
    return {std::nullopt, true};
}

void AppState::startButtonMappingTask(const AppButtonMapping& mapping) {
    startButtonWriteTask(mapping, remapRequest(mapping.action));
}

// No remap request means the control's default behaviour is restored and the mapping is removed on
// success.
void AppState::startButtonRestoreTask(const AppButtonMapping& mapping) { startButtonWriteTask(mapping, std::nullopt); }

void AppState::startButtonWriteTask(const AppButtonMapping& mapping, std::optional<ButtonRemapRequest> remap) {
    const auto controlId = mapping.controlId;
    // The cancelled task still finishes its device call. Its cancellation check and the generation
    // below keep it from changing the model.
    if (const auto running = buttonMappingTasks_.find(controlId); running != buttonMappingTasks_.end()) {
        running->second.task.cancel();
    }
    auto generations = buttonMappingGenerations_;
    const auto stored = generations.find(controlId);
    // Unsigned: wraps.
    const uint64_t generation = stored == generations.end() ? 1 : stored->second + 1;
    generations.insert_or_assign(controlId, generation);
    changes_.assign(buttonMappingGenerations_, std::move(generations), Field::buttonMappingGenerations);

    // The coroutine gets only a weak pointer, so a queued task does not keep AppState alive.
    auto handle = spawn(runButtonWriteTask(weak_from_this(), generation, mapping, remap));
    auto tasks = buttonMappingTasks_;
    tasks.insert_or_assign(controlId, std::move(handle));
    // Replaces any handle already stored for this control, including the one cancelled above.
    changes_.assign(buttonMappingTasks_, std::move(tasks), Field::buttonMappingTasks);
}

asio::awaitable<void> AppState::runButtonWriteTask(std::weak_ptr<AppState> weak, uint64_t generation,
                                                   AppButtonMapping mapping, std::optional<ButtonRemapRequest> remap) {
    // Once locked, self keeps AppState alive for the rest of the coroutine.
    const auto self = weak.lock();
    if (!self) co_return;
    const auto controlId = mapping.controlId;
    const auto orchestrator = self->deviceRuntime_;
    bool written = false;
    if (remap) {
        written = co_await orchestrator->setButtonRemap(controlId, remap->target, remap->divert);
    } else {
        written = co_await orchestrator->restoreButtonDefault(controlId);
    }
    const bool cancelled = co_await isTaskCancelled();
    // Two saves on control 5 get generations 1 and 2. If task 1 finishes after task 2 has started,
    // it fails the generation test and only re-reads the controls, leaving the model to task 2.
    if (written && !cancelled && self->isCurrentButtonMappingGeneration(controlId, generation)) {
        if (remap) {
            self->profile_->setButtonMapping(mapping);
        } else {
            self->profile_->removeButtonMapping(mapping.id);
        }
        self->refreshDeviceMirrors();
    } else {
        // The mouse keeps whichever write reached it last: show what it has now.
        co_await orchestrator->refreshButtonControls();
    }
    // Runs on both branches, so a successful, failed or stale task each ask to leave the task map.
    self->finishButtonWriteTask(controlId, generation);
    co_return;
}

bool AppState::isCurrentButtonMappingGeneration(int64_t controlId, uint64_t generation) const {
    const auto stored = buttonMappingGenerations_.find(controlId);
    return stored != buttonMappingGenerations_.end() && stored->second == generation;
}

void AppState::finishButtonWriteTask(int64_t controlId, uint64_t generation) {
    // A superseded task leaves the entry of the task that replaced it.
    if (!isCurrentButtonMappingGeneration(controlId, generation)) return;
    // A task started and finished with no entry stored is skipped, so no copy is assigned without
    // a change.
    if (!buttonMappingTasks_.contains(controlId)) return;
    auto tasks = buttonMappingTasks_;
    tasks.erase(controlId);
    changes_.assign(buttonMappingTasks_, std::move(tasks), Field::buttonMappingTasks);
}

} // namespace korvel

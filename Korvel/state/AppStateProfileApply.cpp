/*
 * Turns profiles into device writes and keeps a standing intent that says which profile belongs on
 * which receiver target. beginProfileApply records the intent and the pending id and raises the
 * generation. Once write capabilities have loaded, it builds a DeviceProfile and spawns
 * runProfileApply. reconcileProfileApply checks the intent against the current target and session
 * epoch. It starts an apply only when no running task, no earlier success with the same write plan
 * and no retry back-off already covers it. A finished task accepts its result only if it was not
 * cancelled, its generation is current and the context is unchanged. It then clears the pipeline
 * fields and, if flagged, reconciles once more.
 */
#include "Korvel/state/AppState.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ProfileModel.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "concurrency/Cancellation.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace korvel {

namespace {

// HID++ control ids are 16-bit; a wider or negative id cannot be written to the device.
std::optional<uint16_t> profileApplyControlID(int64_t id) {
    // The range is 0 to 65535. For example, 70000 or -1 gives nullopt and makes the whole profile
    // unwritable.
    if (id < 0 || id > std::numeric_limits<uint16_t>::max()) return std::nullopt;
    return static_cast<uint16_t>(id);
}

// Absent when one mapping cannot be written: a profile is written whole or not at all.
std::optional<std::vector<SavedButtonMapping>>
profileApplySavedMappings(const std::vector<AppButtonMapping>& mappings) {
    std::vector<SavedButtonMapping> saved;
    saved.reserve(mappings.size());
    for (const auto& mapping : mappings) {
        const auto controlId = profileApplyControlID(mapping.controlId);
        if (!controlId) return std::nullopt;
        if (const auto* remap = mapping.action.as<ButtonAction::DeviceControl>()) {
            const auto target = profileApplyControlID(remap->controlId);
            if (!target) return std::nullopt;
            // A remap to another control is carried out by the mouse, so no diversion is
            // requested.
            saved.push_back({*controlId, *target, false});
        } else {
            // Every software action needs the button's events at the host.
            saved.push_back({*controlId, std::nullopt, true});
        }
    }
    return saved;
}

bool profileApplyContains(const std::vector<int64_t>& values, int64_t wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

// The comparisons that settle "already on this target in this session" need a present target.
bool profileApplySameTarget(const std::optional<ProfileApplyContext>& context,
                            const std::optional<std::string>& activeTargetID, int64_t epoch) {
    // Optional equality alone would treat two absent targets as equal, hence the explicit presence
    // checks before comparing ids and epochs.
    return context && context->activeTargetID && context->activeTargetID == activeTargetID &&
           context->deviceSessionEpoch == epoch;
}

ProfileIntentTarget profileApplyIntentTarget(const ProfileApplyContext& context) {
    return context.activeTargetID ? ProfileIntentTarget::bound(context) : ProfileIntentTarget::awaitingFirstTarget();
}

} // namespace

// With no commit, a successful apply marks the profile active through acceptProfileApply.
void AppState::activateProfile(const AppProfile& profile) {
    resetButtonPressState();
    beginProfileApply(profile, ProfileIntentSessionPolicy::fixed, nullptr);
}

void AppState::beginProfileApply(const AppProfile& requested, ProfileIntentSessionPolicy sessionPolicy,
                                 std::function<void()> commit) {
    // Building from the in-flight DPI and polling rate keeps an apply from writing back the
    // profile's older values during a user's setting write.
    const AppProfile profile = withUserValueWritesInFlight(requested);
    // Cancels the running task without raising the generation, because the generation is raised
    // just below.
    dropProfileApplyTask();
    const uint64_t generation = profileApplyGeneration_ + 1;
    changes_.assign(profileApplyGeneration_, generation, Field::profileApplyGeneration);
    changes_.assign(pendingProfileID_, profile.id, Field::pendingProfileID);

    const auto context = currentApplyContext();
    setProfileApplyIntent(
        ProfileApplyIntent{profile.id, profileApplyIntentTarget(context), sessionPolicy, std::move(commit)});
    // Reconciliation starts the apply once the capabilities have loaded.
    if (!hasLoadedWriteCapabilities(*device_)) return;

    auto deviceProfile = makeDeviceProfile(profile);
    // Fails when there is no active graph target or when a mapping id does not fit 16 bits. The
    // request is then dropped, although the generation was already raised and any earlier task
    // cancelled.
    if (!deviceProfile) {
        changes_.assign(pendingProfileID_, std::nullopt, Field::pendingProfileID);
        setProfileApplyIntent(std::nullopt);
        return;
    }
    changes_.assign(profileApplyTaskContext_, context, Field::profileApplyTaskContext);
    changes_.assign(profileApplyTaskWritePlan_, ProfileWritePlan::of(*deviceProfile), Field::profileApplyTaskWritePlan);
    // The commit is copied from the intent, so the intent keeps it until acceptProfileApply
    // replaces the intent with one holding none.
    auto taskCommit = profileApplyIntent_->commit;
    auto handle = spawn(runProfileApply(weak_from_this(), sessionPolicy, profile, generation, std::move(*deviceProfile),
                                        context, std::move(taskCommit)));
    changes_.assign(profileApplyTask_, std::move(handle), Field::profileApplyTask);
}

void AppState::dropProfileApplyTask() {
    if (profileApplyTask_) {
        profileApplyTask_->task.cancel();
        changes_.assign(profileApplyTask_, std::nullopt, Field::profileApplyTask);
    }
    changes_.assign(profileApplyTaskContext_, std::nullopt, Field::profileApplyTaskContext);
    changes_.assign(profileApplyTaskWritePlan_, std::nullopt, Field::profileApplyTaskWritePlan);
    changes_.assign(profileApplyNeedsReconciliation_, false, Field::profileApplyNeedsReconciliation);
}

void AppState::cancelProfileApply() {
    dropProfileApplyTask();
    // Raising the generation makes a task still running fail its ownership check and leave the
    // pipeline fields alone.
    changes_.assign(profileApplyGeneration_, profileApplyGeneration_ + 1, Field::profileApplyGeneration);
    setProfileApplyIntent(std::nullopt);
    changes_.assign(pendingProfileID_, std::nullopt, Field::pendingProfileID);
}

void AppState::reconcileProfileApply() {
    if (!hasLoadedWriteCapabilities(*device_)) return;
    if (!profileApplyIntent_) return;
    const ProfileApplyIntent intent = *profileApplyIntent_;
    const auto context = currentApplyContext();
    // Without a selected target nothing can be compared or written, so the intent waits as it is.
    if (!context.activeTargetID) return;

    const auto& bound = intent.target.boundContext;
    // An intent made while awaiting a target binds to the first target that appears.
    if (!bound) {
        bindProfileApplyIntent(context);
    } else if (!profileApplySameTarget(bound, context.activeTargetID, context.deviceSessionEpoch)) {
        // A bound intent seeing another target or session either follows it (rebinding) or is
        // cancelled, as intentTargetMatches decides.
        if (!intentTargetMatches(*bound, context.activeTargetID, context.deviceSessionEpoch)) {
            cancelProfileApply();
            return;
        }
        bindProfileApplyIntent(context);
    }

    const auto& profiles = profile_->profiles();
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const AppProfile& each) { return each.id == intent.profileID; });
    // The intended profile was deleted from the model, so the request is dropped.
    if (found == profiles.end()) {
        cancelProfileApply();
        return;
    }
    // Compared with what is on the device as the apply would write it.
    const AppProfile wanted = withUserValueWritesInFlight(*found);
    const auto deviceProfile = makeDeviceProfile(wanted);
    if (!deviceProfile) {
        cancelProfileApply();
        return;
    }
    const auto plan = ProfileWritePlan::of(*deviceProfile);

    // The same profile is already being written to this target and session, so no second task
    // starts. A changed plan is only flagged, and runProfileApply reconciles again when the task
    // ends.
    if (pendingProfileID_ == intent.profileID && profileApplyTask_ &&
        profileApplySameTarget(profileApplyTaskContext_, context.activeTargetID, context.deviceSessionEpoch)) {
        // The running task ends first; a stale plan is reconciled again then.
        if (profileApplyTaskWritePlan_ != plan) {
            changes_.assign(profileApplyNeedsReconciliation_, true, Field::profileApplyNeedsReconciliation);
        }
        return;
    }
    // This exact plan already succeeded on this target and session, so writing it again would
    // change nothing.
    if (lastAppliedProfileID_ == intent.profileID &&
        profileApplySameTarget(lastAppliedProfileContext_, context.activeTargetID, context.deviceSessionEpoch) &&
        lastAppliedProfileWritePlan_ == plan) {
        return;
    }
    // While a failed apply of the active profile backs off, reconciling on the same context waits
    // until notBefore.
    if (profileApplyRetry_ && profileApplyRetry_->context == context &&
        observabilityClock_->now() < profileApplyRetry_->notBefore) {
        return;
    }
    // Passes the intent's commit on. After a success the intent carries none, so a commit runs at
    // most once per success.
    beginProfileApply(wanted, intent.sessionPolicy, intent.commit);
}

// Only ever cancels: it never starts an apply.
void AppState::revalidateProfileApplyIntent() {
    const auto context = currentApplyContext();
    if (!context.activeTargetID) return;
    if (!profileApplyIntent_ || profileApplyIntent_->target.isAwaitingFirstTarget()) return;
    const auto bound = *profileApplyIntent_->target.boundContext;
    if (profileApplySameTarget(bound, context.activeTargetID, context.deviceSessionEpoch)) return;
    if (!intentTargetMatches(bound, context.activeTargetID, context.deviceSessionEpoch)) cancelProfileApply();
}

bool AppState::intentTargetMatches(const ProfileApplyContext& boundContext,
                                   const std::optional<std::string>& activeTargetID, int64_t) {
    // The epochs take no part: whether an intent follows its target into a new session is the
    // policy's decision.
    if (!profileApplyIntent_) return false;
    const auto& intent = *profileApplyIntent_;
    const auto& active = profile_->activeProfile();
    const bool forActiveProfile = active && active->id == intent.profileID;
    // The active profile goes to whichever mouse is selected; any other request stays with its own.
    if (boundContext.activeTargetID != activeTargetID) return forActiveProfile;
    if (intent.sessionPolicy == ProfileIntentSessionPolicy::foregroundAutomation) return true;
    // A user's request still waiting for capabilities never reached the device: it belongs to the
    // target, not to the session that was current when it was made.
    if (pendingProfileID_ == intent.profileID && !profileApplyTask_) return true;
    // Otherwise only an already applied, still active profile follows into a new session.
    return lastAppliedProfileID_ == intent.profileID && forActiveProfile;
}

std::optional<DeviceProfile> AppState::makeDeviceProfile(const AppProfile& profile) {
    const auto target = device_->activeGraphTargetID();
    if (!target) return std::nullopt;
    auto mappings = profileApplySavedMappings(profile.buttonMappings);
    if (!mappings) return std::nullopt;

    std::vector<SensorDPI> dpiSettings;
    // A DPI outside the device's valid list is left out entirely; for example, 1700 with valid
    // values {800, 1600} writes no DPI. The sensor index is always 0.
    if (profileApplyContains(device_->validDPIValues(), profile.dpi)) dpiSettings.push_back({0, profile.dpi});
    // An invalid polling rate is still passed, but flagged as not to be written.
    const bool writesPollingRate = profileApplyContains(device_->validPollingRates(), profile.pollingRateHz);
    const auto now = std::chrono::system_clock::now();
    return DeviceProfile(profile.id, profile.name, *target, std::move(dpiSettings), profile.pollingRateHz,
                         writesPollingRate, std::move(*mappings), profile.isActive, now, now);
}

AppProfile AppState::withUserValueWritesInFlight(AppProfile profile) const {
    // The confirmed value goes into the active profile: only its apply stands for the click.
    const auto& active = profile_->activeProfile();
    // In-flight user values apply only to the active profile. Other profiles keep their stored DPI
    // and polling rate.
    if (!active || active->id != profile.id) return profile;
    if (dpiWriteInFlight_) profile.dpi = dpiWriteInFlight_->value;
    if (pollingRateWriteInFlight_) profile.pollingRateHz = pollingRateWriteInFlight_->value;
    return profile;
}

ProfileApplyContext AppState::currentApplyContext() {
    // Updates the runtime's session epoch before reading it, so every context check also refreshes
    // the epoch.
    deviceRuntime_->updateDeviceSessionEpoch();
    return {device_->activeGraphTargetID(), deviceRuntime_->deviceSessionEpoch()};
}

void AppState::setProfileApplyIntent(std::optional<ProfileApplyIntent> intent) {
    // Holds a closure, so it has no equality: every write notifies.
    profileApplyIntent_ = std::move(intent);
    changes_.notify(Field::profileApplyIntent);
}

void AppState::bindProfileApplyIntent(const ProfileApplyContext& context) {
    if (!profileApplyIntent_) return;
    // Only the target changes; the profile, policy and commit stay.
    profileApplyIntent_->target = ProfileIntentTarget::bound(context);
    changes_.notify(Field::profileApplyIntent);
}

void AppState::scheduleProfileApplyRetry(const ProfileApplyContext& context, Instant triedAt) {
    constexpr Duration first = std::chrono::seconds(5);
    constexpr Duration longest = std::chrono::minutes(5);
    // Consecutive failures on one context wait 5, 10, 20, 40, 80, 160 seconds and then 300 seconds
    // at most. A different context starts again at 5 seconds.
    const auto delay = profileApplyRetry_ && profileApplyRetry_->context == context
                           ? std::min(profileApplyRetry_->delay * 2, longest)
                           : first;
    profileApplyRetry_ = ProfileApplyRetry{context, triedAt + delay, delay};
}

void AppState::acceptProfileApply(const AppProfile& profile, ProfileIntentSessionPolicy sessionPolicy,
                                  const DeviceProfile& deviceProfile, const ProfileApplyContext& context,
                                  const std::function<void()>& commit) {
    // A success ends any back-off, so the next failure waits 5 seconds again.
    profileApplyRetry_.reset();
    // When a commit is given it runs instead of markActive.
    if (commit) {
        commit();
    } else {
        profile_->markActive(profile.id);
    }
    // The intent stays as the standing request; its commit has run.
    setProfileApplyIntent(ProfileApplyIntent{profile.id, profileApplyIntentTarget(context), sessionPolicy, nullptr});
    changes_.assign(lastAppliedProfileID_, profile.id, Field::lastAppliedProfileID);
    changes_.assign(lastAppliedProfileContext_, context, Field::lastAppliedProfileContext);
    changes_.assign(lastAppliedProfileWritePlan_, ProfileWritePlan::of(deviceProfile),
                    Field::lastAppliedProfileWritePlan);
    // The device model's DPI and polling rate are updated only for values actually written and
    // different from the current ones.
    if (!deviceProfile.dpiSettings().empty() && device_->currentDPI() != profile.dpi) {
        device_->setCurrentDPI(profile.dpi);
    }
    if (deviceProfile.writesPollingRate() && device_->currentPollingRate() != profile.pollingRateHz) {
        device_->setCurrentPollingRate(profile.pollingRateHz);
    }
    refreshDeviceMirrors();
}

asio::awaitable<void> AppState::runProfileApply(std::weak_ptr<AppState> weak, ProfileIntentSessionPolicy policy,
                                                AppProfile profile, uint64_t generation, DeviceProfile deviceProfile,
                                                ProfileApplyContext context, std::function<void()> commit) {
    const auto self = weak.lock();
    if (!self) co_return;
    const auto startedAt = self->observabilityClock_->now();
    const auto span = self->observability_->startSpan(KorvelPerformanceOperation::profileApply);

    const auto orchestrator = self->deviceRuntime_;
    const bool applied = co_await orchestrator->applyProfile(deviceProfile, context);

    const bool cancelled = co_await isTaskCancelled();
    // The generation check catches a newer begin or a cancel. The context check catches a target
    // switch or a new session during the write.
    const bool current = self->profileApplyGeneration_ == generation;
    const bool sameContext = self->currentApplyContext() == context;
    const bool owns = !cancelled && current && sameContext;
    std::string outcome;
    if (applied) {
        if (owns) self->acceptProfileApply(profile, policy, deviceProfile, context, commit);
        // An apply that reached the device but is no longer owned is reported as cancelled and
        // changes no state.
        outcome = owns ? "succeeded" : "cancelled";
    } else {
        // A refused or lost write of the active profile stands: a later reconciliation (a pass's
        // reads, the mouse coming back) tries again, with back-off on the same session. Any other
        // profile is dropped.
        const auto& active = self->profile_->activeProfile();
        if (owns && (!active || active->id != profile.id)) self->setProfileApplyIntent(std::nullopt);
        // Back-off is measured from when this attempt started, not from when it failed.
        if (owns && active && active->id == profile.id) self->scheduleProfileApplyRetry(context, startedAt);
        outcome = "failed";
    }
    self->observability_->finishSpan(span,
                                     korvelPerformanceOutcome(outcome).value_or(KorvelPerformanceOutcome::failed));
    self->trackProfileSwitch(policy == ProfileIntentSessionPolicy::foregroundAutomation,
                             profile.boundAppBundleID.has_value(), startedAt, outcome);

    // A newer begin or a cancel owns the pipeline fields now.
    if (self->profileApplyGeneration_ != generation) co_return;
    // Read before being reset, because the reset below clears the flag.
    const bool reconcileAgain = self->profileApplyNeedsReconciliation_;
    self->changes_.assign(self->pendingProfileID_, std::nullopt, Field::pendingProfileID);
    self->changes_.assign(self->profileApplyTaskContext_, std::nullopt, Field::profileApplyTaskContext);
    self->changes_.assign(self->profileApplyTaskWritePlan_, std::nullopt, Field::profileApplyTaskWritePlan);
    self->changes_.assign(self->profileApplyNeedsReconciliation_, false, Field::profileApplyNeedsReconciliation);
    self->changes_.assign(self->profileApplyTask_, std::nullopt, Field::profileApplyTask);
    // Runs after the task fields are cleared, so reconciliation does not take the running-task
    // branch and return early.
    if (reconcileAgain) self->reconcileProfileApply();
    co_return;
}

} // namespace korvel

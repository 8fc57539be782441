#include "Korvel/state/AppState.h"

#include "Korvel/profiles/ProfileModel.h"

namespace korvel {

std::optional<AppProfile> AppState::handleForegroundApplicationChange(const std::optional<std::string>& bundleID) {
    auto chosen = profile_->profile(bundleID);
    if (!chosen) return std::nullopt;
    revalidateProfileApplyIntent();

    const auto& active = profile_->activeProfile();
    if (active && active->id == chosen->id) {
        if (!profileApplyIntent_ || profileApplyIntent_->profileID != chosen->id) {
            // Records the request only: nothing is started or cancelled here.
            const auto context = currentApplyContext();
            setProfileApplyIntent(ProfileApplyIntent{chosen->id,
                                                     context.activeTargetID
                                                         ? ProfileIntentTarget::bound(context)
                                                         : ProfileIntentTarget::awaitingFirstTarget(),
                                                     ProfileIntentSessionPolicy::foregroundAutomation, nullptr});
        }
        reconcileProfileApply();
        // Another profile is still on its way to the device: the active one replaces it.
        if (pendingProfileID_ && *pendingProfileID_ != chosen->id) {
            resetButtonPressState();
            beginProfileApply(*chosen, ProfileIntentSessionPolicy::foregroundAutomation, nullptr);
        }
    } else if (pendingProfileID_ != chosen->id) {
        // A press that began under the old profile must not finish under the new one.
        resetButtonPressState();
        beginProfileApply(*chosen, ProfileIntentSessionPolicy::foregroundAutomation, nullptr);
    }
    return chosen;
}

void AppState::requestActiveProfileUntilForegroundReport() {
    const auto& active = profile_->activeProfile();
    if (!active || profileApplyIntent_ || pendingProfileID_) return;
    // Follows the mouse into new sessions, as a foreground switch would; the apply starts once the
    // mouse's capabilities are in.
    const auto context = currentApplyContext();
    setProfileApplyIntent(ProfileApplyIntent{active->id,
                                             context.activeTargetID ? ProfileIntentTarget::bound(context)
                                                                    : ProfileIntentTarget::awaitingFirstTarget(),
                                             ProfileIntentSessionPolicy::foregroundAutomation, nullptr});
    reconcileProfileApply();
}

} // namespace korvel

#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/SavedButtonMapping.h"
#include "KorvelServices/SensorDPI.h"
#include "platform/identity/UUID.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvel {

// Whether an apply was asked for by the user or follows the application in front.
enum class ProfileIntentSessionPolicy {
    // After a change of device session the intent survives only for the last applied, still
    // active profile.
    fixed,
    // The intent follows its target into every new device session.
    foregroundAutomation,
};

// The target and device session an intent belongs to; absent while no target was active (bound on
// the next reconciliation).
struct ProfileIntentTarget {
    std::optional<ProfileApplyContext> boundContext;

    static ProfileIntentTarget bound(ProfileApplyContext context) { return {std::move(context)}; }
    static ProfileIntentTarget awaitingFirstTarget() { return {std::nullopt}; }
    bool isAwaitingFirstTarget() const { return !boundContext.has_value(); }

    bool operator==(const ProfileIntentTarget&) const = default;
};

// The standing request to have one application profile on the mouse.
struct ProfileApplyIntent {
    UUID profileID;
    ProfileIntentTarget target;
    ProfileIntentSessionPolicy sessionPolicy = ProfileIntentSessionPolicy::fixed;
    // Runs once the apply succeeded, in place of marking the profile active.
    std::function<void()> commit;
};

// What an apply writes; a profile whose plan is already on the device in this session is not
// written again.
struct ProfileWritePlan {
    std::vector<SensorDPI> dpiSettings;
    std::optional<int64_t> pollingRateHz;
    std::vector<SavedButtonMapping> buttonMappings;

    static ProfileWritePlan of(const DeviceProfile& profile) {
        return {profile.dpiSettings(),
                profile.writesPollingRate() ? std::optional<int64_t>(profile.pollingRateHz()) : std::nullopt,
                profile.buttonMappings()};
    }

    bool operator==(const ProfileWritePlan&) const = default;
};

} // namespace korvel

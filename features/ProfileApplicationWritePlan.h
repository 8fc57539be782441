#pragma once

#include "KorvelServices/DeviceProfile.h"
#include "features/ButtonReportingRollback.h"

#include <vector>

namespace korvel {

// What a profile application still has to write, and the button states it must be able to put back.
struct ProfileApplicationWritePlan {
    // The profile reduced to the settings that differ from the device.
    DeviceProfile profile;
    // The current reporting of exactly the controls that `profile` still writes, in the caller's order.
    std::vector<ButtonReportingRollback> rollbackButtonMappings;

    bool operator==(const ProfileApplicationWritePlan&) const = default;
};

} // namespace korvel

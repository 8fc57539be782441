#pragma once

#include "KorvelServices/DeviceProfile.h"

#include <vector>

namespace korvel {

// Where the list of stored device profiles lives.
class ProfilePersistence {
public:
    virtual ~ProfilePersistence() = default;

    virtual std::vector<DeviceProfile> loadProfiles() = 0;
    // Replaces the whole stored list.
    virtual void saveProfiles(const std::vector<DeviceProfile>& profiles) = 0;
};

} // namespace korvel

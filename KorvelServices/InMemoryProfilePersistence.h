#pragma once

#include "KorvelServices/ProfilePersistence.h"

#include <mutex>

namespace korvel {

// Keeps the list for the life of the object; never fails. Safe from any thread.
class InMemoryProfilePersistence final : public ProfilePersistence {
public:
    std::vector<DeviceProfile> loadProfiles() override;
    void saveProfiles(const std::vector<DeviceProfile>& profiles) override;

private:
    std::mutex mutex_;
    std::vector<DeviceProfile> storage_;
};

} // namespace korvel

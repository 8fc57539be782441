/*
 * Keeps the last saved list in memory behind one mutex; save copies outside the lock and only
 * swaps under it.
 */
#include "KorvelServices/InMemoryProfilePersistence.h"

namespace korvel {

std::vector<DeviceProfile> InMemoryProfilePersistence::loadProfiles() {
    std::lock_guard lock(mutex_);
    return storage_;
}

void InMemoryProfilePersistence::saveProfiles(const std::vector<DeviceProfile>& profiles) {
    auto copy = profiles;
    std::lock_guard lock(mutex_);
    storage_.swap(copy);
}

} // namespace korvel

/*
 * Keeps the profile list in memory, tells registered observers after each change, and writes
 * through ProfilePersistence on upsert and delete. Observers live in a table the store owns
 * through a shared pointer; each Observation holds only a weak pointer and its id, so dropping it
 * after the store is gone does nothing, and dropping it earlier erases its entry. upsert and
 * deleteProfile edit a copy, publish it through setProfiles, then save.
 */
#include "KorvelServices/ProfileStore.h"

#include <algorithm>
#include <utility>

namespace korvel {

struct ProfileStore::Observation::Observers {
    // Ids start at 1; 0 is the id held by default and moved-from Observations.
    uint64_t nextId = 1;
    std::map<uint64_t, Observer> byId;
};

ProfileStore::Observation::Observation(Observation&& other) noexcept
    : observers_(std::move(other.observers_)),
      id_(std::exchange(other.id_, 0)) {}

ProfileStore::Observation& ProfileStore::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Ends this observation before taking over the other's, so the old entry does not stay
        // registered.
        reset();
        observers_ = std::move(other.observers_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ProfileStore::Observation::~Observation() { reset(); }

void ProfileStore::Observation::reset() {
    if (auto observers = observers_.lock()) observers->byId.erase(id_);
    observers_.reset();
}

ProfileStore::ProfileStore(std::shared_ptr<ProfilePersistence> persistence)
    : persistence_(std::move(persistence)),
      observers_(std::make_shared<Observation::Observers>()) {}

ProfileStore::Observation ProfileStore::observe(Observer observer) {
    const auto id = observers_->nextId++;
    observers_->byId.emplace(id, std::move(observer));
    return Observation(observers_, id);
}

void ProfileStore::setProfiles(std::vector<DeviceProfile> profiles) {
    if (profiles == profiles_) return;
    profiles_ = std::move(profiles);
    // An observer may end its own observation while being told.
    auto observers = observers_->byId;
    for (const auto& [id, observer] : observers) observer(profiles_);
}

void ProfileStore::reload() {
    std::vector<DeviceProfile> loaded;
    try {
        loaded = persistence_->loadProfiles();
    } catch (const std::exception&) {
        // Any std::exception from loading becomes an empty list, which setProfiles publishes
        // unless the list was already empty.
        loaded.clear();
    }
    setProfiles(std::move(loaded));
}

void ProfileStore::upsert(const DeviceProfile& profile) {
    auto profiles = profiles_;
    const auto existing = std::find_if(profiles.begin(), profiles.end(),
                                       [&](const DeviceProfile& stored) { return stored.id() == profile.id(); });
    if (existing != profiles.end()) {
        *existing = profile;
    } else {
        profiles.push_back(profile);
    }
    setProfiles(std::move(profiles));
    // Saving comes after observers have been told, so if it throws, memory and observers already
    // hold the change.
    persistence_->saveProfiles(profiles_);
}

void ProfileStore::deleteProfile(const DeviceProfile& profile) {
    auto profiles = profiles_;
    std::erase_if(profiles, [&](const DeviceProfile& stored) { return stored.id() == profile.id(); });
    setProfiles(std::move(profiles));
    persistence_->saveProfiles(profiles_);
}

} // namespace korvel

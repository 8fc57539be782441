#pragma once

#include "KorvelServices/ProfilePersistence.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace korvel {

// An observable list of device profiles over a store. Main thread only.
class ProfileStore {
public:
    using Observer = std::function<void(const std::vector<DeviceProfile>&)>;

    // Ends the observation when dropped.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation();

    private:
        friend class ProfileStore;
        struct Observers;
        Observation(std::weak_ptr<Observers> observers, uint64_t id) : observers_(std::move(observers)), id_(id) {}
        void reset();

        std::weak_ptr<Observers> observers_;
        uint64_t id_ = 0;
    };

    // The list starts empty and is not loaded.
    explicit ProfileStore(std::shared_ptr<ProfilePersistence> persistence);

    const std::vector<DeviceProfile>& profiles() const { return profiles_; }
    // Tells the observers unless the list is equal to the current one.
    void setProfiles(std::vector<DeviceProfile> profiles);
    [[nodiscard]] Observation observe(Observer observer);

    // Loads through the store; a failure leaves the list empty.
    void reload();
    // Replaces the profile with the same id in place, or appends it; then saves the whole list.
    // A save failure is thrown; the list keeps the change.
    void upsert(const DeviceProfile& profile);
    // Removes every profile with the same id; then saves the whole list, also when nothing was
    // removed. A save failure is thrown.
    void deleteProfile(const DeviceProfile& profile);

private:
    std::shared_ptr<ProfilePersistence> persistence_;
    std::vector<DeviceProfile> profiles_;
    std::shared_ptr<Observation::Observers> observers_;
};

} // namespace korvel

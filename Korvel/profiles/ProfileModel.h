#pragma once

#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/AppProfileStoring.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/ProfileInfo.h"
#include "platform/identity/UUIDGenerating.h"
#include "platform/log/Logger.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The user's application profiles in their order, with exactly one active profile whose pointer
// settings and button mappings are mirrored into fields of their own. Every change saves the
// whole list through the store, unless the store holds that list already; a failed load or save
// becomes a warning for the profiles page. A
// list that could not be loaded is never saved over for the rest of the run. Main thread only.
class ProfileModel {
public:
    enum class Field {
        profiles,
        activeProfile,
        buttonMappings,
        acceleration,
        scrollSpeed,
        naturalScrolling,
        profilePersistenceIssue,
    };

    static constexpr const char* loadFailureText =
        "Saved profiles could not be read. Korvel left the stored data unchanged.";
    static constexpr const char* saveFailureText = "Profile changes could not be saved.";
    // Followed by the kept file's path and a full stop.
    static constexpr const char* unreadableProfilesKeptText = "Saved profiles could not be read. Korvel kept them in ";
    static constexpr const char* unreadablePreferencesKeptText =
        "Some saved preferences could not be read. Korvel kept them in ";

    // Loads the list; nothing stored gives one "Default" profile, which is saved.
    ProfileModel(std::unique_ptr<AppProfileStoring> store, std::shared_ptr<UUIDGenerating> uuids);

    ProfileModel(const ProfileModel&) = delete;
    ProfileModel& operator=(const ProfileModel&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    const std::vector<AppProfile>& profiles() const { return profiles_; }
    const std::optional<AppProfile>& activeProfile() const { return activeProfile_; }
    const std::vector<AppButtonMapping>& buttonMappings() const { return buttonMappings_; }
    double acceleration() const { return acceleration_; }
    int64_t scrollSpeed() const { return scrollSpeed_; }
    bool naturalScrolling() const { return naturalScrolling_; }
    const std::optional<std::string>& profilePersistenceIssue() const { return profilePersistenceIssue_; }
    const AppProfileStoring& store() const { return *store_; }
    // True only while the stored list is being loaded.
    bool isRestoringProfiles() const { return isRestoringProfiles_; }
    // After a failed load: nothing is saved for the rest of the run, unless the user dismisses
    // the warning once the unreadable data is kept in a file of its own.
    bool isPersistenceBlocked() const { return isPersistenceBlocked_; }
    // The warning names a file that keeps what could not be read: it stays, at every start, until
    // dismissed.
    bool canDismissPersistenceIssue() const { return store_->setAsideFile().has_value(); }
    // The user has seen where the unreadable data is: the store forgets the file and the list
    // shown (the new "Default" after a failed load) becomes the saved one.
    void dismissPersistenceIssue();
    // The preferences file could not be written (true), or could again (false): a change of the
    // list may not have reached the disk, and the page says so until a write succeeds.
    void noteFileWriteOutcome(bool failed);

    // Normalises the list and saves it unless the store holds it already.
    void setProfiles(std::vector<AppProfile> profiles);
    // Plain assignments: the mirror may differ from the active profile until the next change of
    // the list; nothing is saved.
    void setActiveProfile(std::optional<AppProfile> profile);
    void setButtonMappings(std::vector<AppButtonMapping> mappings);
    void setAcceleration(double acceleration);
    void setScrollSpeed(int64_t speed);
    void setNaturalScrolling(bool natural);
    void setProfilePersistenceIssue(std::optional<std::string> issue);

    // The profiles in list order in the device layer's form: one sensor (index 0) at the profile's DPI.
    std::vector<ProfileInfo> runtimeProfiles() const;
    // The profile bound to the application in front (both identifiers trimmed); without one, the
    // active profile when unbound, else the first unbound profile, else the active profile.
    std::optional<AppProfile> profile(const std::optional<std::string>& foregroundBundleID) const;

    // The operations take their arguments by value: callers pass elements of this model's own
    // lists, which the operation replaces.

    // Appends; the first profile of an empty list becomes active, any other keeps its flag cleared.
    void addProfile(AppProfile profile);
    // Replaces the profile with the same id, keeping the stored profile's active flag: a stale
    // copy must not undo a later switch. Activation changes only through markActive and the
    // list operations.
    void updateProfile(AppProfile profile);
    // Appends an inactive copy named "<name> Copy" with a new id.
    void duplicateProfile(AppProfile profile);
    // Removes every profile with the id; returns the newly active profile when the active one went.
    // Removing the last profile leaves a new active "Default" profile in its place.
    std::optional<AppProfile> deleteProfile(UUID id);
    // Makes that profile the only active one; an unknown id activates the first profile.
    void markActive(UUID id);
    // Replaces the active profile's mapping with the same id or control, or appends it.
    void setButtonMapping(AppButtonMapping mapping);
    void removeButtonMapping(UUID id);

private:
    AppProfile makeDefaultProfile();
    // Appends, replaces or removes in place: always notifies, then applies the list-change rule.
    void changeProfilesInPlace(const std::function<void(std::vector<AppProfile>&)>& change);
    void applyListChangeRule();
    // True when it had to rewrite the list (and so has saved it already).
    bool normalizeActiveProfile();
    void persistProfiles();
    // The warning that stays while the store keeps an unreadable file; none otherwise.
    std::optional<std::string> standingIssue() const;
    void saveMirroredMappings();

    ChangeNotifier<Field> changes_;
    std::vector<AppProfile> profiles_;
    std::optional<AppProfile> activeProfile_;
    std::vector<AppButtonMapping> buttonMappings_;
    double acceleration_ = 0;
    int64_t scrollSpeed_ = 5;
    bool naturalScrolling_ = false;
    std::optional<std::string> profilePersistenceIssue_;
    std::unique_ptr<AppProfileStoring> store_;
    std::shared_ptr<UUIDGenerating> uuids_;
    // The list as the store holds it; none when that is not known (nothing loaded, a save failed).
    std::optional<std::vector<AppProfile>> storedProfiles_;
    bool isRestoringProfiles_ = true;
    bool isPersistenceBlocked_ = false;
    bool loadFailed_ = false;
    const std::shared_ptr<ProfileModel*> lifetime_ = std::make_shared<ProfileModel*>(this);
    Logger logger_{"com.velkarin.korvel", "ProfileModel"};
};

} // namespace korvel

/*
 * Holds the profile list, which profile is active, and copies of the active profile's settings,
 * and reports each field's change through `changes_`. Any list change, through `setProfiles` or
 * `changeProfilesInPlace`, runs `applyListChangeRule`. That rule either rewrites the list so
 * exactly one profile is active, which re-enters `setProfiles`, or copies the active profile into
 * the mirrored fields and saves the list if it differs from the last stored one. Mapping edits
 * flow the other way: `saveMirroredMappings` writes them back into the active profile through
 * `updateProfile`. A load or save failure becomes `profilePersistenceIssue` text, and a failed
 * load blocks saving until it is dismissed.
 */
#include "Korvel/profiles/ProfileModel.h"

#include "Korvel/profiles/TextTrimming.h"

#include <algorithm>
#include <exception>

namespace korvel {
namespace {

// The binding trimmed; none when absent or blank.
std::optional<std::string> trimmedBinding(const AppProfile& profile) {
    if (!profile.boundAppBundleID) return std::nullopt;
    auto trimmed = trimmedWhitespaceAndNewlines(*profile.boundAppBundleID);
    // A binding of only blanks counts as no binding, both in foreground matching and as the
    // fallback.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace

ProfileModel::ProfileModel(std::unique_ptr<AppProfileStoring> store, std::shared_ptr<UUIDGenerating> uuids)
    : store_(std::move(store)),
      uuids_(std::move(uuids)) {
    // Set only when the store returned an empty list, so that the default created then is saved
    // once at the end of construction.
    bool created = false;
    try {
        auto loaded = store_->load();
        if (loaded.empty()) {
            setProfiles({makeDefaultProfile()});
            created = true;
        } else {
            // Recording the loaded list as stored lets `persistProfiles` skip writing it back
            // unchanged. It is still saved if normalising has to correct its active flags.
            storedProfiles_ = loaded;
            setProfiles(std::move(loaded));
        }
    } catch (const std::exception& error) {
        logger_.error("{} Error: {}", loadFailureText, error.what());
        // Whatever is stored stays as it is: it may be a newer format or repairable by hand.
        loadFailed_ = true;
        // While blocked, `persistProfiles` and `noteFileWriteOutcome` return at once, until
        // `dismissPersistenceIssue` lifts the block.
        isPersistenceBlocked_ = true;
        setProfiles({makeDefaultProfile()});
    }
    setProfilePersistenceIssue(standingIssue());
    // The first change after an unreadable file moves it aside: the warning then says where.
    // The store may be shared and outlive this model: the observer holds it weakly.
    store_->setSetAsideFileObserver([weak = std::weak_ptr(lifetime_)] {
        const auto alive = weak.lock();
        if (!alive) return;
        auto& model = **alive;
        // A save failure on a model whose load succeeded stays shown; only the next successful
        // write outcome replaces it.
        if (model.loadFailed_ || model.profilePersistenceIssue_ != saveFailureText) {
            model.setProfilePersistenceIssue(model.standingIssue());
        }
    });
    // From here on, `applyListChangeRule` acts on list changes.
    isRestoringProfiles_ = false;
    // A `true` result means the list was rewritten, and that rewrite's own rule already saved it.
    // Otherwise only a freshly created default needs saving, since a list loaded intact equals
    // `storedProfiles_`.
    if (!normalizeActiveProfile() && created) persistProfiles();
}

// Four outcomes: failed load with a set-aside file, failed load alone, set-aside file alone, or no
// issue.
std::optional<std::string> ProfileModel::standingIssue() const {
    const auto kept = store_->setAsideFile();
    if (loadFailed_) {
        if (kept) return std::string(unreadableProfilesKeptText) + *kept + ".";
        return std::string(loadFailureText);
    }
    if (kept) return std::string(unreadablePreferencesKeptText) + *kept + ".";
    return std::nullopt;
}

void ProfileModel::noteFileWriteOutcome(bool failed) {
    // While blocked nothing of the list is written: the load's warning stays the one to read.
    if (isPersistenceBlocked_) return;
    // A success clears only a save-failure message, restoring the standing issue; any other issue
    // is left as it is.
    if (failed) {
        setProfilePersistenceIssue(std::string(saveFailureText));
    } else if (profilePersistenceIssue_ == saveFailureText) {
        setProfilePersistenceIssue(standingIssue());
    }
}

void ProfileModel::dismissPersistenceIssue() {
    if (!canDismissPersistenceIssue()) return;
    loadFailed_ = false;
    // Both flags are cleared before the save, or the still-set block would make `persistProfiles`
    // return without writing.
    isPersistenceBlocked_ = false;
    store_->dismissSetAsideFile();
    persistProfiles();
}

AppProfile ProfileModel::makeDefaultProfile() {
    // Each call takes a new id from `uuids_`.
    return AppProfile{uuids_->makeUUID(), "Default", true, std::nullopt, 1600, 1000, 0, 5, false, {}};
}

void ProfileModel::setProfiles(std::vector<AppProfile> profiles) {
    // `assign` notifies only when the list differs, but the rule below runs either way.
    changes_.assign(profiles_, std::move(profiles), Field::profiles);
    applyListChangeRule();
}

void ProfileModel::setActiveProfile(std::optional<AppProfile> profile) {
    changes_.assign(activeProfile_, std::move(profile), Field::activeProfile);
}

void ProfileModel::setButtonMappings(std::vector<AppButtonMapping> mappings) {
    changes_.assign(buttonMappings_, std::move(mappings), Field::buttonMappings);
}

void ProfileModel::setAcceleration(double acceleration) {
    changes_.assign(acceleration_, acceleration, Field::acceleration);
}

void ProfileModel::setScrollSpeed(int64_t speed) { changes_.assign(scrollSpeed_, speed, Field::scrollSpeed); }

void ProfileModel::setNaturalScrolling(bool natural) {
    changes_.assign(naturalScrolling_, natural, Field::naturalScrolling);
}

void ProfileModel::setProfilePersistenceIssue(std::optional<std::string> issue) {
    changes_.assign(profilePersistenceIssue_, std::move(issue), Field::profilePersistenceIssue);
}

void ProfileModel::changeProfilesInPlace(const std::function<void(std::vector<AppProfile>&)>& change) {
    // Notifies even when `change` left the list as it was; the save is then skipped by the
    // comparison in `persistProfiles`.
    change(profiles_);
    changes_.notify(Field::profiles);
    applyListChangeRule();
}

void ProfileModel::applyListChangeRule() {
    if (isRestoringProfiles_) return;
    // A rewrite assigns the corrected list, whose own rule saves it: one save either way.
    if (!normalizeActiveProfile()) persistProfiles();
}

bool ProfileModel::normalizeActiveProfile() {
    if (profiles_.empty()) {
        setActiveProfile(std::nullopt);
        setButtonMappings({});
        setAcceleration(0);
        setScrollSpeed(5);
        setNaturalScrolling(false);
        return false;
    }
    // The earliest active profile wins, and with none active the first one is chosen. Flags
    // [false, true, true] keep index 1 and rewrite to [false, true, false]. Flags [false, false]
    // rewrite to [true, false].
    const auto firstActive = std::find_if(profiles_.begin(), profiles_.end(), [](const auto& p) { return p.isActive; });
    const auto activeIndex =
        firstActive == profiles_.end() ? std::size_t{0} : static_cast<std::size_t>(firstActive - profiles_.begin());
    for (std::size_t index = 0; index < profiles_.size(); ++index) {
        if (profiles_[index].isActive != (index == activeIndex)) {
            auto corrected = profiles_;
            for (std::size_t each = 0; each < corrected.size(); ++each) corrected[each].isActive = each == activeIndex;
            setProfiles(std::move(corrected));
            return true;
        }
    }
    // Taken as a copy, so the values stay valid even if an observer called by the setters below
    // changes `profiles_`.
    const auto active = profiles_[activeIndex];
    setActiveProfile(active);
    setButtonMappings(active.buttonMappings);
    setAcceleration(active.acceleration);
    setScrollSpeed(active.scrollSpeed);
    setNaturalScrolling(active.naturalScrolling);
    return false;
}

void ProfileModel::persistProfiles() {
    if (isPersistenceBlocked_) return;
    // Every start marks the active profile again, every edit may leave the list as it was: the
    // same list saved again only rewrites the preferences file with the same bytes.
    if (storedProfiles_ == profiles_) return;
    try {
        store_->save(profiles_);
    } catch (const std::exception& error) {
        // Forgetting the stored list makes the next call retry, even with an unchanged list.
        storedProfiles_.reset();
        setProfilePersistenceIssue(std::string(saveFailureText));
        logger_.error("Profile save failed: {}", error.what());
        return;
    }
    storedProfiles_ = profiles_;
    // A successful save replaces any save-failure message with the standing issue.
    setProfilePersistenceIssue(standingIssue());
}

std::vector<ProfileInfo> ProfileModel::runtimeProfiles() const {
    std::vector<ProfileInfo> infos;
    infos.reserve(profiles_.size());
    for (const auto& profile : profiles_) {
        infos.push_back(
            ProfileInfo{profile.name, profile.isActive, {DPISetting{0, profile.dpi}}, profile.pollingRateHz});
    }
    return infos;
}

// Order of choice: the profile bound to the trimmed foreground id, then the active profile if
// unbound, then the first unbound profile, then the active profile even if bound. With A bound
// "x", B active and bound "y", and C unbound, foreground "y " gives B and foreground "z" gives C.
std::optional<AppProfile> ProfileModel::profile(const std::optional<std::string>& foregroundBundleID) const {
    const auto wanted = foregroundBundleID ? trimmedWhitespaceAndNewlines(*foregroundBundleID) : std::string();
    if (!wanted.empty()) {
        for (const auto& each : profiles_) {
            if (trimmedBinding(each) == wanted) return each;
        }
    }
    if (activeProfile_ && !trimmedBinding(*activeProfile_)) return activeProfile_;
    for (const auto& each : profiles_) {
        if (!trimmedBinding(each)) return each;
    }
    return activeProfile_;
}

void ProfileModel::addProfile(AppProfile profile) {
    // A profile added as active to a list that already has one loses its flag, because normalising
    // keeps the earlier active profile.
    if (profiles_.empty()) profile.isActive = true;
    changeProfilesInPlace([&](auto& list) { list.push_back(std::move(profile)); });
}

// Keeps the stored profile's active flag, so activation goes through `markActive`. The mirror
// update below also runs when the id is no longer in the list.
void ProfileModel::updateProfile(AppProfile profile) {
    const auto found =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& each) { return each.id == profile.id; });
    if (found != profiles_.end()) {
        const auto index = static_cast<std::size_t>(found - profiles_.begin());
        changeProfilesInPlace([&](auto& list) {
            const bool wasActive = list[index].isActive;
            list[index] = profile;
            list[index].isActive = wasActive;
        });
    }
    if (activeProfile_ && activeProfile_->id == profile.id) {
        auto mirrored = profile;
        mirrored.isActive = activeProfile_->isActive;
        setActiveProfile(std::move(mirrored));
    }
}

// The copy goes to the end of the list, inactive, under a new id and with " Copy" after the name.
void ProfileModel::duplicateProfile(AppProfile profile) {
    auto copy = profile;
    copy.id = uuids_->makeUUID();
    copy.name = profile.name + " Copy";
    copy.isActive = false;
    changeProfilesInPlace([&](auto& list) { list.push_back(std::move(copy)); });
}

std::optional<AppProfile> ProfileModel::deleteProfile(UUID id) {
    const bool wasActive = activeProfile_ && activeProfile_->id == id;
    bool replacedByDefault = false;
    changeProfilesInPlace([&](auto& list) {
        const auto removed = std::erase_if(list, [&](const auto& each) { return each.id == id; });
        // Mappings, presses and switching all live in the active profile: the last one gives way
        // to a fresh default, as at first start, never to an empty list.
        if (removed > 0 && list.empty()) {
            list.push_back(makeDefaultProfile());
            replacedByDefault = true;
        }
    });
    // Normalising has already made the new default active and mirrored it, so that default is
    // returned.
    if (replacedByDefault) return activeProfile_;
    // Deleting an inactive profile, or an id not in the list, returns none.
    if (!wasActive || profiles_.empty()) return std::nullopt;
    const auto first = profiles_.front();
    // Normalising has already activated the first profile; marking it again leaves an equal list,
    // so nothing is notified or saved twice.
    markActive(first.id);
    return first;
}

// An id not in the list clears every flag, and normalising then activates the first profile.
void ProfileModel::markActive(UUID id) {
    auto list = profiles_;
    for (auto& each : list) each.isActive = each.id == id;
    setProfiles(std::move(list));
}

// Replaces a mapping that shares its id, or else its control, in that mapping's place. For [A(c1),
// B(c2), C(c3)], a new mapping on c2 takes index 1: B is removed, leaving [A, C], and the new
// mapping goes in at 1.
void ProfileModel::setButtonMapping(AppButtonMapping mapping) {
    auto mappings = buttonMappings_;
    auto position = std::find_if(mappings.begin(), mappings.end(), [&](const auto& m) { return m.id == mapping.id; });
    if (position == mappings.end()) {
        position = std::find_if(mappings.begin(), mappings.end(),
                                [&](const auto& m) { return m.controlId == mapping.controlId; });
    }
    const std::optional<std::size_t> index = position == mappings.end()
                                                 ? std::nullopt
                                                 : std::optional(static_cast<std::size_t>(position - mappings.begin()));
    // Every mapping that shares the id or the control is removed, so duplicates of either collapse
    // into the single new entry.
    std::erase_if(mappings, [&](const auto& m) { return m.id == mapping.id || m.controlId == mapping.controlId; });
    if (index) {
        // The removals can shrink the list below the found index. An id match at 2 and a control
        // match at 0 leave one entry, so the insert goes at min(2, 1) = 1.
        mappings.insert(mappings.begin() + static_cast<std::ptrdiff_t>(std::min(*index, mappings.size())), mapping);
    } else {
        mappings.push_back(mapping);
    }
    setButtonMappings(std::move(mappings));
    saveMirroredMappings();
}

void ProfileModel::removeButtonMapping(UUID id) {
    auto mappings = buttonMappings_;
    // An unknown id leaves the mappings equal, so nothing is notified. The write-back below still
    // reports a profiles change, but no save follows.
    std::erase_if(mappings, [&](const auto& m) { return m.id == id; });
    setButtonMappings(std::move(mappings));
    saveMirroredMappings();
}

void ProfileModel::saveMirroredMappings() {
    // With no active profile, the edited mappings stay only in `buttonMappings_` and are written
    // to no profile.
    if (!activeProfile_) return;
    auto updated = *activeProfile_;
    updated.buttonMappings = buttonMappings_;
    updateProfile(updated);
}

} // namespace korvel

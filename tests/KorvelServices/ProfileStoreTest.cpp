/*
 * Pins down ProfileStore's contract with its persistence and its observers. It uses a recording
 * persistence that counts saves and can be told to fail loads or saves. Each change to the list is
 * saved at once. Observers registered through observe are told of real changes only while their
 * Observation is held. The last test checks the plain in-memory persistence on its own.
 */
#include "KorvelServices/ProfileStore.h"

#include "KorvelServices/InMemoryProfilePersistence.h"
#include "tests/KorvelServices/DeviceProfileSamples.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::profile_store_test {
namespace {

using testing::sampleProfile;

// Counts saves and can fail them.
class RecordingPersistence final : public ProfilePersistence {
public:
    std::vector<DeviceProfile> loadProfiles() override {
        // Throws before returning anything when failLoads is set, so the store sees a load error.
        if (failLoads) throw std::runtime_error("unreadable");
        return stored;
    }
    void saveProfiles(const std::vector<DeviceProfile>& profiles) override {
        // Counted before the failure check, so failed saves still add to saveCount.
        ++saveCount;
        if (failSaves) throw std::runtime_error("disk full");
        stored = profiles;
    }

    std::vector<DeviceProfile> stored;
    int saveCount = 0;
    bool failLoads = false;
    bool failSaves = false;
};

class ProfileStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingPersistence> persistence = std::make_shared<RecordingPersistence>();
    ProfileStore store{persistence};
    int notifications = 0;
    // Built after notifications because of declaration order; the callback captures this and only
    // counts calls. Holding the returned Observation keeps the callback registered.
    ProfileStore::Observation observation =
        store.observe([this](const std::vector<DeviceProfile>&) { ++notifications; });

    // Three profiles with distinct identifiers; "other" is never added, so deleting it covers the
    // nothing-removed case.
    DeviceProfile work = sampleProfile("00000000-0000-4000-8000-000000000001", "Work");
    DeviceProfile play = sampleProfile("00000000-0000-4000-8000-000000000002", "Play");
    DeviceProfile other = sampleProfile("00000000-0000-4000-8000-000000000003", "Other");
};

TEST_F(ProfileStoreTest, UpsertReplacesInPlaceOrAppends) {
    store.upsert(work);
    store.upsert(play);
    auto renamed = work;
    renamed.setName("Office");
    // renamed keeps work's identifier, so this upsert replaces the first entry instead of
    // appending. The list ends as renamed then play, after three saves and three notifications.
    store.upsert(renamed);

    EXPECT_EQ(store.profiles(), (std::vector{renamed, play}));
    EXPECT_EQ(persistence->stored, store.profiles());
    EXPECT_EQ(persistence->saveCount, 3);
    EXPECT_EQ(notifications, 3);
}

TEST_F(ProfileStoreTest, DeleteSavesEvenWhenNothingWasRemoved) {
    store.upsert(work);
    store.upsert(play);
    // Nothing matches, yet saveCount rises to 3 while notifications stay at 2 because the list did
    // not change.
    store.deleteProfile(other);
    EXPECT_EQ(store.profiles(), (std::vector{work, play}));
    EXPECT_EQ(persistence->saveCount, 3);
    EXPECT_EQ(notifications, 2);

    store.deleteProfile(work);
    EXPECT_EQ(persistence->stored, std::vector{play});
}

TEST_F(ProfileStoreTest, SaveFailureIsRaisedAndTheListKeepsTheChange) {
    persistence->failSaves = true;
    // The save error reaches the caller, but the list keeps work and observers were already told
    // once.
    EXPECT_THROW(store.upsert(work), std::runtime_error);
    EXPECT_EQ(store.profiles(), std::vector{work});
    EXPECT_EQ(notifications, 1);
}

TEST_F(ProfileStoreTest, ReloadAndEqualListsTellObserversOnlyOfChanges) {
    persistence->stored = {work, play};
    store.reload();
    EXPECT_EQ(store.profiles(), (std::vector{work, play}));
    // A reload giving the same list and setProfiles with an equal list both leave notifications at
    // 1.
    store.reload();
    store.setProfiles({work, play});
    EXPECT_EQ(notifications, 1);

    persistence->failLoads = true;
    // A failing load empties the list, and that counts as a change.
    store.reload();
    EXPECT_TRUE(store.profiles().empty());
    EXPECT_EQ(notifications, 2);

    // Dropping the Observation unregisters the callback, so the next change is not counted.
    observation = {};
    store.setProfiles({other});
    EXPECT_EQ(notifications, 2);
}

TEST(InMemoryProfilePersistenceTest, LoadGivesWhatWasLastSaved) {
    InMemoryProfilePersistence persistence;
    EXPECT_TRUE(persistence.loadProfiles().empty());
    persistence.saveProfiles({sampleProfile()});
    EXPECT_EQ(persistence.loadProfiles(), std::vector{sampleProfile()});
    // Saving an empty list clears what was stored.
    persistence.saveProfiles({});
    EXPECT_TRUE(persistence.loadProfiles().empty());
}

} // namespace
} // namespace korvel::profile_store_test

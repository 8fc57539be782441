/*
 * Tests FileSystemPostHogQueuePurger. It locates analytics storage under a root folder by bundle
 * identifier and project token, and removes either the queue files or whole project folders. It
 * keeps two defaults keys: a purge-required flag per bundle, and a privacy-policy version per
 * bundle and token. The first fixture supplies a temporary root, a file manager that records
 * removals and can be made to fail, and in-memory defaults. Its tests cover token validation,
 * which folders are touched, that a failed purge leaves both keys unchanged, and that nothing
 * outside the bundle folder is removed. A second fixture puts the purger inside
 * LiveObservabilityClient, whose start step and preference updates purge and, while a purge is
 * pending, keep analytics from starting.
 */
#include "KorvelObservability/FileSystemPostHogQueuePurger.h"
#include "KorvelObservability/LiveObservabilityClient.h"
#include "KorvelObservability/PostHogStorageLayout.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/KorvelObservability/LiveClientFakes.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::post_hog_queue_purger_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* purgeBundleID = "com.velkarin.korvel";
constexpr const char* purgeToken = "phc_currentProject1";
// The tests read the keys directly to check what the purger stores. The flag key ends in the
// bundle identifier, and the version key adds the token after it.
constexpr const char* purgeFlagKey = "KorvelObservability.postHogPurgeRequired.com.velkarin.korvel";
constexpr const char* purgeVersionKey =
    "KorvelObservability.postHogPrivacyPolicyVersion.com.velkarin.korvel.phc_currentProject1";

// Creates the parent folders so fixtures can sit at any depth. The content does not matter,
// because the tests only check whether paths exist.
void writePurgeFixtureFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// An Application Support folder in a temporary folder, with the analytics client's bundle folder.
class PostHogQueuePurgerTest : public ::testing::Test {
protected:
    // Every purger built here shares the fixture's file manager and defaults, so injected faults,
    // recorded removals and stored keys are all visible to the test.
    FileSystemPostHogQueuePurger purger(std::optional<std::string> bundleIdentifier = purgeBundleID) {
        return FileSystemPostHogQueuePurger(files, root, std::move(bundleIdentifier), defaults);
    }
    // The queue (folder with a file in it, marker, file) in a folder, plus one entry that is not
    // part of it.
    void writeQueue(const fs::path& folder) {
        // Writes the three queue entries that a queue-file purge must remove: a folder holding a
        // file, the folder marker, and the queue file.
        writePurgeFixtureFile(folder / posthogstorage::queueFolder / "0001.json");
        writePurgeFixtureFile(folder / posthogstorage::queueFolderMarker);
        writePurgeFixtureFile(folder / posthogstorage::queueFile);
    }
    // Gives nullopt for a key that was never set, which lets tests tell "never written" apart from
    // false or 0.
    std::optional<UserDefaultsValue> stored(const std::string& key) const { return defaults->value(key); }

    // Members are initialised in declaration order, so temporary must come before the paths built
    // from it. gtest creates a new fixture for each test, so each test gets its own folder.
    testing::TemporaryFolder temporary;
    fs::path root = temporary.path() / "share";
    fs::path bundle = root / purgeBundleID;
    fs::path tokenFolder = bundle / purgeToken;
    // Judging by its use here, this fake records each path in removed, and can fail the listing,
    // fail chosen removals, or add extra paths to a listing.
    std::shared_ptr<testing::FaultyStorageFileManager> files = std::make_shared<testing::FaultyStorageFileManager>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
};

// The cases define a well-formed token: the lowercase prefix "phc_", a total length of 8 to 256
// characters, and after the prefix only letters, digits, marks, '_' and '-'. For example,
// "phc_abcd" has 8 characters and passes, "phc_abc" has 7 and fails, and "phc_" plus 252 letters
// is 256 and passes, while 253 letters fails. Spaces, '/', '.', a line end, emoji and bytes that
// are not UTF-8 all fail.
TEST(PostHogProjectTokenTest, WellFormedTokens) {
    const struct {
        const char* name;
        std::string token;
        bool wellFormed;
    } cases[] = {
        {"eight characters", "phc_abcd", true},
        {"seven characters", "phc_abc", false},
        {"256 characters", "phc_" + std::string(252, 'a'), true},
        {"257 characters", "phc_" + std::string(253, 'a'), false},
        {"other prefix", "phx_abcdefgh", false},
        {"prefix in upper case", "PHC_abcdefgh", false},
        {"empty", "", false},
        {"underscore and hyphen", "phc_ab-_-cd12", true},
        {"space inside", "phc_abc defgh", false},
        {"separator", "phc_abc/defgh", false},
        {"parent folder", "phc_../../etc", false},
        {"dot", "phc_abc.defgh", false},
        {"letters beyond ASCII", "phc_\xc3\xa9t\xc3\xa9\xe4\xb8\xad", true},
        {"superscript digit (a number)", "phc_abcd\xc2\xb2", true},
        {"combining mark", "phc_abcde\xcc\x81", true},
        // The mark joins the letter before it: 8 code points but 7 characters.
        {"seven characters with a combining mark", "phc_abc\xcc\x81", false},
        {"emoji", "phc_abcd\xf0\x9f\x98\x80", false},
        {"not UTF-8", "phc_abcd\xff", false},
        {"line end", "phc_abcdefgh\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileSystemPostHogQueuePurger::isWellFormedProjectToken(c.token), c.wellFormed);
    }
}

// A valid bundle identifier and token give the pair (root/bundle, root/bundle/token).
TEST_F(PostHogQueuePurgerTest, StorageFoldersNeedOneBundleFolderAndAWellFormedToken) {
    EXPECT_EQ(purger().storageDirectories(purgeToken),
              (FileSystemPostHogQueuePurger::StorageDirectories{bundle, tokenFolder}));

    // Each row is an identifier or token that would resolve to the root itself, climb out of it,
    // or reach another folder; each must give nullopt rather than a path.
    const struct {
        const char* name;
        std::optional<std::string> bundleIdentifier;
        std::string token;
    } none[] = {
        {"no bundle identifier", std::nullopt, purgeToken},
        {"empty bundle identifier (the Application Support folder itself)", "", purgeToken},
        {"bundle identifier '.'", ".", purgeToken},
        {"bundle identifier '..'", "..", purgeToken},
        {"bundle identifier with a separator", "com.velkarin/../..", purgeToken},
        {"token that is not well-formed", purgeBundleID, "phc_../.."},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(purger(c.bundleIdentifier).storageDirectories(c.token), std::nullopt);
    }
}

// Covers the two keys for a valid token, then shows that a malformed token never writes a key or
// purges.
TEST_F(PostHogQueuePurgerTest, FlagsUnderTheirKeysAndMalformedTokensNeverClean) {
    auto subject = purger();
    EXPECT_FALSE(subject.isPurgeRequired(purgeToken));
    // With no version stored, the purger reports that the policy migration is needed.
    EXPECT_TRUE(subject.needsPolicyMigration(purgeToken));
    subject.markPurgeRequired(purgeToken);
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(true));
    EXPECT_TRUE(subject.isPurgeRequired(purgeToken));
    // A stored version of 1 clears the migration need and a stored 0 brings it back.
    defaults->set(purgeVersionKey, int64_t{1});
    EXPECT_FALSE(subject.needsPolicyMigration(purgeToken));
    defaults->set(purgeVersionKey, int64_t{0});
    EXPECT_TRUE(subject.needsPolicyMigration(purgeToken));

    // Starts from empty defaults, so the later check that the flag key is absent is meaningful.
    defaults->values.clear();
    // The tokens have a space, are too short, or lack the prefix.
    for (const std::string token : {"phc_abc def", "phc_abc", "abcdefghijk"}) {
        SCOPED_TRACE(token);
        // Even with a version stored under the token's own key, a malformed token reports both a
        // pending purge and a needed migration. markPurgeRequired writes nothing, and both purges
        // return false.
        defaults->set(std::string("KorvelObservability.postHogPrivacyPolicyVersion.com.velkarin.korvel.") + token,
                      int64_t{1});
        EXPECT_TRUE(subject.isPurgeRequired(token));
        EXPECT_TRUE(subject.needsPolicyMigration(token));
        subject.markPurgeRequired(token);
        EXPECT_EQ(stored(purgeFlagKey), std::nullopt);
        EXPECT_FALSE(subject.purgeAllQueues(token));
        EXPECT_FALSE(subject.purgeQueueFiles(token));
    }

    // Without a bundle identifier the keys say "unknown".
    purger(std::nullopt).markPurgeRequired(purgeToken);
    // With no bundle identifier, the flag key ends in "unknown" instead.
    EXPECT_EQ(stored("KorvelObservability.postHogPurgeRequired.unknown"), UserDefaultsValue(true));
}

// purgeQueueFiles clears the queue entries from the token folder and the bundle folder, and leaves
// other files there alone.
TEST_F(PostHogQueuePurgerTest, QueueFilePurgeRemovesOnlyTheQueueFromTokenAndBundleFolder) {
    writeQueue(tokenFolder);
    writeQueue(bundle);
    writePurgeFixtureFile(tokenFolder / "anonymous-id");
    writePurgeFixtureFile(bundle / "distinct-id");
    // The flag is set beforehand to show that this purge leaves it as it was.
    defaults->set(purgeFlagKey, true);

    EXPECT_TRUE(purger().purgeQueueFiles(purgeToken));

    for (const auto& folder : {tokenFolder, bundle}) {
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFolder));
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFolderMarker));
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFile));
    }
    EXPECT_TRUE(fs::exists(tokenFolder / "anonymous-id"));
    EXPECT_TRUE(fs::exists(bundle / "distinct-id"));
    // The marker goes before its folder.
    EXPECT_EQ(files->removed.front(), tokenFolder / posthogstorage::queueFolderMarker);
    // After success the version key holds 1, while the flag stays true; in these tests only
    // purgeAllQueues sets it to false.
    EXPECT_EQ(stored(purgeVersionKey), UserDefaultsValue(int64_t{1}));
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(true));
}

// Without a pending flag, purgeAllQueues removes this token's whole folder and the named entries
// in the bundle folder. Other projects, unrelated files and anything directly under the root stay.
TEST_F(PostHogQueuePurgerTest, PurgeWithoutFlagRemovesThisProjectAndTheNamedEntries) {
    writeQueue(tokenFolder);
    const auto otherProject = bundle / "phc_otherProject2";
    writeQueue(otherProject);
    for (const auto name : posthogstorage::namedEntries) writePurgeFixtureFile(bundle / name);
    writePurgeFixtureFile(bundle / "unrelated.txt");
    writePurgeFixtureFile(root / "anonymous-id");

    EXPECT_TRUE(purger().purgeAllQueues(purgeToken));

    EXPECT_FALSE(fs::exists(tokenFolder));
    for (const auto name : posthogstorage::namedEntries) EXPECT_FALSE(fs::exists(bundle / name)) << name;
    EXPECT_TRUE(fs::exists(otherProject / posthogstorage::queueFile));
    EXPECT_TRUE(fs::exists(bundle / "unrelated.txt"));
    EXPECT_TRUE(fs::exists(root / "anonymous-id"));
    EXPECT_EQ(stored(purgeVersionKey), UserDefaultsValue(int64_t{1}));
    // The flag is written as false rather than left unset.
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(false));
}

// With the flag set, every well-formed project folder goes, and so does bundle/logs. Folders whose
// names are not well-formed tokens stay.
TEST_F(PostHogQueuePurgerTest, PendingPurgeRemovesEveryProjectFolderAndClearsTheFlag) {
    const fs::path projects[] = {tokenFolder, bundle / "phc_otherProject2", bundle / "phc_thirdProject3"};
    for (const auto& project : projects) writeQueue(project);
    writePurgeFixtureFile(bundle / "notes" / "keep.txt");
    writePurgeFixtureFile(bundle / "phc_not well formed" / "keep.txt");
    writePurgeFixtureFile(bundle / "logs" / "0001.log");
    defaults->set(purgeFlagKey, true);

    EXPECT_TRUE(purger().purgeAllQueues(purgeToken));

    for (const auto& project : projects) EXPECT_FALSE(fs::exists(project)) << project;
    EXPECT_FALSE(fs::exists(bundle / "logs"));
    EXPECT_TRUE(fs::exists(bundle / "notes" / "keep.txt"));
    EXPECT_TRUE(fs::exists(bundle / "phc_not well formed" / "keep.txt"));
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(false));
    EXPECT_EQ(stored(purgeVersionKey), UserDefaultsValue(int64_t{1}));
}

// Each row fails one step. The flag must still be true and the version still unwritten afterwards,
// so the purge is retried later.
TEST_F(PostHogQueuePurgerTest, FailedPurgeLeavesBothKeysUnchanged) {
    const struct {
        const char* name;
        std::function<void(testing::FaultyStorageFileManager&)> fault;
        bool allQueues;
    } cases[] = {
        {"listing the bundle folder", [](auto& manager) { manager.failListing = true; }, true},
        {"removing another project's folder",
         [this](auto& manager) { manager.failingRemovals.insert(bundle / "phc_otherProject2"); }, true},
        {"removing a named entry", [this](auto& manager) { manager.failingRemovals.insert(bundle / "distinct-id"); },
         true},
        {"removing the queue file",
         [this](auto& manager) { manager.failingRemovals.insert(tokenFolder / posthogstorage::queueFile); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeQueue(tokenFolder);
        writeQueue(bundle / "phc_otherProject2");
        writePurgeFixtureFile(bundle / "distinct-id");
        // Resets the keys and, on the next line, the file manager, so no faults or removals carry
        // over from the previous row.
        defaults->values = {{purgeFlagKey, true}};
        *files = testing::FaultyStorageFileManager();
        c.fault(*files);

        auto subject = purger();
        // The last row fails inside purgeQueueFiles; the others fail inside purgeAllQueues.
        EXPECT_FALSE(c.allQueues ? subject.purgeAllQueues(purgeToken) : subject.purgeQueueFiles(purgeToken));

        EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(true));
        EXPECT_EQ(stored(purgeVersionKey), std::nullopt);
    }
}

// Checks that purging never follows a listing or a symlink out of the bundle folder.
TEST_F(PostHogQueuePurgerTest, NothingOutsideTheBundleFolderIsRemoved) {
    // Token-named entries that a listing gives from elsewhere, a link to a folder outside, and an
    // Application Support folder that holds what a purge of the wrong folder would take.
    const auto outsideProject = root / "phc_outsideProj1";
    const auto linkedFolder = temporary.path() / "elsewhere" / "phc_linkedProject";
    writeQueue(outsideProject);
    writeQueue(linkedFolder);
    writeQueue(tokenFolder);
    writePurgeFixtureFile(root / "logs" / "keep.log");
    fs::create_directory_symlink(linkedFolder, bundle / "phc_linkedProject");
    // The extra entries are a path under the root, a path that uses ".." to climb out of the
    // bundle, and a token-named path nested one level deeper. None of them is a direct child of
    // the bundle folder.
    files->extraListedEntries = {outsideProject, bundle / ".." / "phc_outsideProj1", bundle / "phc_a" / "phc_b12345"};
    defaults->set(purgeFlagKey, true);

    EXPECT_TRUE(purger().purgeAllQueues(purgeToken));

    EXPECT_FALSE(fs::exists(tokenFolder));
    // symlink_status looks at the link itself, so this shows the link was removed; the next line
    // shows its target folder kept its queue.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle / "phc_linkedProject")));
    EXPECT_TRUE(fs::exists(linkedFolder / posthogstorage::queueFile));
    EXPECT_TRUE(fs::exists(outsideProject / posthogstorage::queueFile));
    EXPECT_TRUE(fs::exists(root / "logs" / "keep.log"));
    // Every recorded removal is a direct child of the bundle folder.
    for (const auto& removed : files->removed) EXPECT_EQ(removed.parent_path(), bundle) << removed;

    // A bundle identifier that names no folder of its own purges nothing.
    for (const std::string identifier : {"", ".", ".."}) {
        SCOPED_TRACE(identifier);
        writeQueue(root / purgeToken);
        EXPECT_FALSE(purger(identifier).purgeAllQueues(purgeToken));
        EXPECT_FALSE(purger(identifier).purgeQueueFiles(purgeToken));
        EXPECT_TRUE(fs::exists(root / purgeToken / posthogstorage::queueFile));
        EXPECT_TRUE(fs::exists(root / "logs" / "keep.log"));
    }
}

// The live client over the file-system purge: what its start step and a withdrawal leave on disk.
class LiveClientStoragePurgeTest : public PostHogQueuePurgerTest {
protected:
    // The purger is built from the fixture, so the client's purges act on the same temporary disk
    // and defaults.
    std::unique_ptr<LiveObservabilityClient> makeClient() {
        return std::make_unique<LiveObservabilityClient>(LiveObservabilityClient::Collaborators{
            postHog, sentry, sentry, std::make_shared<FileSystemPostHogQueuePurger>(purger()), true});
    }
    // Only the token varies between tests; the other values are fixed.
    static ObservabilityConfiguration configuration(std::string token) {
        return ObservabilityConfiguration(ObservabilityEnvironment::production, "1.4.0", "412", "stable",
                                          "https://key@o1.ingest.example/42", std::move(token),
                                          ObservabilityConfiguration::defaultAnalyticsHost(), 0.2);
    }

    std::shared_ptr<testing::RecordingPostHogVendorClient> postHog =
        std::make_shared<testing::RecordingPostHogVendorClient>();
    std::shared_ptr<testing::RecordingSentryVendorClient> sentry =
        std::make_shared<testing::RecordingSentryVendorClient>();
};

// With no policy version stored, configure discards the queue entries, keeps other files, stores
// version 1 and still starts analytics.
TEST_F(LiveClientStoragePurgeTest, FirstStartDiscardsQueuesKeptUnderNoPolicyVersion) {
    writeQueue(tokenFolder);
    writeQueue(bundle);
    writePurgeFixtureFile(tokenFolder / "anonymous-id");

    const auto client = makeClient();
    client->configure(configuration(purgeToken), ObservabilityPreferences{true, false, 1});

    for (const auto& folder : {tokenFolder, bundle}) {
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFolder));
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFolderMarker));
        EXPECT_FALSE(fs::exists(folder / posthogstorage::queueFile));
    }
    EXPECT_TRUE(fs::exists(tokenFolder / "anonymous-id"));
    EXPECT_EQ(stored(purgeVersionKey), UserDefaultsValue(int64_t{1}));
    EXPECT_TRUE(client->isPostHogStarted());

    // The next start finds the version stored and keeps the queue.
    writeQueue(tokenFolder);
    makeClient()->configure(configuration(purgeToken), ObservabilityPreferences{true, false, 1});
    EXPECT_TRUE(fs::exists(tokenFolder / posthogstorage::queueFile));
}

// Turning the first preference flag off erases every project folder and named entry, and sets the
// flag to false. Analytics stops while Sentry keeps running.
TEST_F(LiveClientStoragePurgeTest, WithdrawalErasesEveryProjectAndClearsTheFlag) {
    const fs::path projects[] = {tokenFolder, bundle / "phc_otherProject2", bundle / "phc_thirdProject3"};
    for (const auto& project : projects) writeQueue(project);
    for (const auto name : posthogstorage::namedEntries) writePurgeFixtureFile(bundle / name);
    // Storing the version first keeps configure from purging, so only the later update removes
    // anything.
    defaults->set(purgeVersionKey, int64_t{1});
    const auto client = makeClient();
    client->configure(configuration(purgeToken), ObservabilityPreferences{true, true, 1});
    ASSERT_TRUE(client->isPostHogStarted());

    client->updatePreferences(ObservabilityPreferences{false, true, 1});

    for (const auto& project : projects) EXPECT_FALSE(fs::exists(project)) << project;
    for (const auto name : posthogstorage::namedEntries) EXPECT_FALSE(fs::exists(bundle / name)) << name;
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(false));
    EXPECT_EQ(stored(purgeVersionKey), UserDefaultsValue(int64_t{1}));
    EXPECT_TRUE(client->isPostHogStorageReady());
    EXPECT_FALSE(client->isPostHogStarted());
    EXPECT_TRUE(client->isSentryStarted());
}

// Another project's folder cannot be removed, so the withdrawal purge fails and the flag stays
// set.
TEST_F(LiveClientStoragePurgeTest, FailedWithdrawalPurgeKeepsTheFlagAndBlocksTheNextStartUntilItSucceeds) {
    writeQueue(tokenFolder);
    writeQueue(bundle / "phc_otherProject2");
    defaults->set(purgeVersionKey, int64_t{1});
    files->failingRemovals.insert(bundle / "phc_otherProject2");
    const auto client = makeClient();
    client->configure(configuration(purgeToken), ObservabilityPreferences{true, false, 1});

    client->updatePreferences(ObservabilityPreferences{false, false, 1});
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(true));
    EXPECT_FALSE(client->isPostHogStorageReady());

    // Clears the recorded calls so the next line can show that re-enabling makes no analytics call
    // while a purge is pending.
    postHog->calls.clear();
    client->updatePreferences(ObservabilityPreferences{true, false, 1});
    EXPECT_FALSE(client->isPostHogStarted());
    EXPECT_TRUE(postHog->calls.empty());

    // Once the removal no longer fails, the next update retries the purge, clears the flag and
    // starts analytics.
    files->failingRemovals.clear();
    client->updatePreferences(ObservabilityPreferences{true, false, 2});
    EXPECT_FALSE(fs::exists(bundle / "phc_otherProject2"));
    EXPECT_EQ(stored(purgeFlagKey), UserDefaultsValue(false));
    EXPECT_TRUE(client->isPostHogStarted());
}

// A malformed token keeps analytics from starting while Sentry still starts. Withdrawing
// afterwards sets no flag, calls nothing and leaves the bundle's queue file on disk.
TEST_F(LiveClientStoragePurgeTest, MalformedTokenNeverStartsAnalyticsNorSetsTheFlag) {
    for (const std::string token : {"phc_abc def", "phc_abc", "abcdefghijk"}) {
        SCOPED_TRACE(token);
        *postHog = testing::RecordingPostHogVendorClient();
        *sentry = testing::RecordingSentryVendorClient();
        // The queue in the bundle folder shows that withdrawing with a bad token purges nothing.
        writeQueue(bundle);
        const auto client = makeClient();
        client->configure(configuration(token), ObservabilityPreferences{true, true, 1});
        EXPECT_FALSE(client->isPostHogStarted());
        EXPECT_TRUE(client->isSentryStarted());

        client->updatePreferences(ObservabilityPreferences{false, true, 1});
        EXPECT_EQ(stored(purgeFlagKey), std::nullopt);
        EXPECT_TRUE(postHog->calls.empty());
        EXPECT_TRUE(fs::exists(bundle / posthogstorage::queueFile));
    }
}

} // namespace
} // namespace korvel::post_hog_queue_purger_test

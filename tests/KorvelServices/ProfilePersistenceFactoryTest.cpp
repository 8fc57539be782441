/*
 * Checks which ProfilePersistence the factory picks. It should pick the file store when its folder
 * under the application support location can be set up, and otherwise an in-memory store plus one
 * error log line per failure. Each case is driven by a locator fixed to a temporary folder, to no
 * folder, or to a path that cannot become a folder. The overload that takes a folder directly is
 * covered too. The tolerant loader must hand a stored list back unchanged and log nothing.
 */
#include "KorvelServices/ProfilePersistenceFactory.h"

#include "KorvelServices/FileProfilePersistence.h"
#include "KorvelServices/InMemoryProfilePersistence.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/log/Logger.h"
#include "tests/KorvelServices/DeviceProfileSamples.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel::profile_persistence_factory_test {
namespace {

class ProfilePersistenceFactoryTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    CapturingLogSink logs;
    Logger logger{"com.velkarin.korvel", "DeviceRuntime"};

    // Writes a regular file and returns a path beneath it, so creating that path as a folder fails
    // because a parent is a file. Calling it again just rewrites the same file.
    std::filesystem::path blockedFolder() {
        const auto file = folder.path() / "a-file";
        std::ofstream(file) << "x";
        return file / "below";
    }
};

TEST_F(ProfilePersistenceFactoryTest, UsesTheFileStoreWhenItCanBeSetUp) {
    const auto persistence =
        ProfilePersistenceFactory::makeDefault(logger, FixedApplicationSupportLocator(folder.path()));
    const auto* file = dynamic_cast<FileProfilePersistence*>(persistence.get());
    ASSERT_NE(file, nullptr);
    // The file store sits at Korvel/profiles.json below the support folder it was given.
    EXPECT_EQ(file->fileURL(), folder.path() / "Korvel" / "profiles.json");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(ProfilePersistenceFactoryTest, FallsBackToMemoryAndLogsWhy) {
    // The factory calls run in order while the array is initialised, so the i-th logged line
    // belongs to the i-th case and all three lines exist before the log is read.
    const struct {
        const char* name;
        std::shared_ptr<ProfilePersistence> persistence;
        const char* logStart;
    } cases[] = {
        {"no application support folder",
         ProfilePersistenceFactory::makeDefault(logger, FixedApplicationSupportLocator(std::nullopt)),
         "FileProfilePersistence init failed ("},
        {"folder cannot be created",
         ProfilePersistenceFactory::makeDefault(logger, FixedApplicationSupportLocator(blockedFolder())),
         "FileProfilePersistence init failed ("},
        {"given folder cannot be created", ProfilePersistenceFactory::makeDefault(blockedFolder(), logger),
         "FileProfilePersistence(directory:) init failed ("},
    };
    const auto lines = logs.linesOf("DeviceRuntime");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(dynamic_cast<InMemoryProfilePersistence*>(cases[i].persistence.get()), nullptr);
        EXPECT_EQ(lines[i].level, LogLevel::error);
        EXPECT_TRUE(lines[i].message.starts_with(cases[i].logStart)) << lines[i].message;
    }
    // The two overloads end their messages differently; only the locator form warns that changes
    // will not persist.
    EXPECT_TRUE(lines[0].message.ends_with("); falling back to in-memory — changes will NOT persist"));
    EXPECT_TRUE(lines[2].message.ends_with("); falling back to in-memory"));
}

TEST_F(ProfilePersistenceFactoryTest, TolerantLoadPassesTheListThrough) {
    InMemoryProfilePersistence persistence;
    persistence.saveProfiles({testing::sampleProfile()});
    // Nothing fails here, so the list comes back as saved and no line is logged.
    EXPECT_EQ(ProfilePersistenceFactory::loadProfiles(persistence, logger), std::vector{testing::sampleProfile()});
    EXPECT_TRUE(logs.lines().empty());
}

} // namespace
} // namespace korvel::profile_persistence_factory_test

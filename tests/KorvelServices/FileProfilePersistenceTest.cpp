/*
 * Tests FileProfilePersistence in a temporary folder: where the file lives, how an earlier
 * release's file is moved in, and the pretty-printed, key-sorted JSON it writes. It also tests the
 * backup each save keeps, and that a failed save or an unloadable file never replaces the user's
 * data. Decoding failures must be JSONDecodingError with kind, coding path and reason. File access
 * failures must be FileSystemError with the system error code. Log output is checked through the
 * fixture's CapturingLogSink.
 */
#include "KorvelServices/FileProfilePersistence.h"

#include "KorvelServices/JSONDecodingError.h"
#include "KorvelServices/ProfilePersistenceFactory.h"
#include "platform/files/FileSystemError.h"
#include "platform/files/FixedApplicationSupportLocator.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/log/Logger.h"
#include "tests/KorvelServices/DeviceProfileSamples.h"
#include "tests/platform/files/FileSizeLimit.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>

namespace korvel::file_profile_persistence_test {
namespace {

namespace fs = std::filesystem;
using testing::sampleProfile;

std::string contentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Creates the parent folders first, so a case can place a file anywhere under the temporary
// folder.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Collects the copies a save makes of a file it could not load, sorted so the test can index them.
std::vector<fs::path> unreadableCopies(const fs::path& folder) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("profiles.json.unreadable-")) copies.push_back(entry.path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// A profile with schema version 4, which decoding rejects, so it stands for a file written by a
// newer release.
const std::string newerReleaseProfile =
    R"({"schemaVersion": 4, "id": "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F", "name": "Future", "deviceIdentifier": "x"})";
const std::string newerReleaseFile = "[\n  " + newerReleaseProfile + "\n]";

class FileProfilePersistenceTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. The support path is what the locator hands out, and
    // the file, backup and legacy folder paths are all derived from it.
    testing::TemporaryFolder folder;
    fs::path support = folder.path() / "share";
    fs::path korvel = support / "Korvel";
    fs::path file = korvel / "profiles.json";
    fs::path backup = korvel / "profiles.json.bak";
    fs::path legacy = support / FileProfilePersistence::legacyFolderName();
    CapturingLogSink logs;

    // Builds the persistence through the support-folder locator rather than inDirectory, which is
    // the path that creates the folder and moves a legacy file.
    FileProfilePersistence atDefaultPlace() {
        return FileProfilePersistence::atDefaultPlace(FixedApplicationSupportLocator(support));
    }
};

TEST_F(FileProfilePersistenceTest, FirstStartCreatesTheFolderAndFirstSaveMakesNoBackup) {
    auto persistence = atDefaultPlace();
    EXPECT_EQ(persistence.fileURL(), file);
    // Constructing at the default place already creates the folder, before any save happens.
    EXPECT_TRUE(fs::is_directory(korvel));
    EXPECT_TRUE(persistence.loadProfiles().empty());

    persistence.saveProfiles({sampleProfile()});
    EXPECT_TRUE(fs::exists(file));
    // With no earlier file there is nothing to back up.
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(persistence.loadProfiles(), std::vector{sampleProfile()});
}

TEST_F(FileProfilePersistenceTest, WritesPrettyPrintedJSONWithSortedKeys) {
    auto profile = sampleProfile();
    profile.setDpiSettings({{0, 1600}});
    profile.setButtonMappings({{0x0053, 0x0056, false}});
    FileProfilePersistence::inDirectory(korvel).saveProfiles({profile});

    // Keys are sorted at every level and indented two spaces per level, and nothing follows the
    // closing bracket.
    EXPECT_EQ(contentOf(file), R"([
  {
    "buttonMappings": [
      {
        "controlId": 83,
        "diverted": false,
        "remappedTo": 86
      }
    ],
    "createdAt": "2025-03-01T09:30:00Z",
    "deviceIdentifier": "receiver-C548/slot-1",
    "dpiSettings": [
      {
        "dpi": 1600,
        "sensorIndex": 0
      }
    ],
    "id": "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F",
    "isActive": true,
    "name": "Work",
    "pollingRateHz": 500,
    "schemaVersion": 3,
    "updatedAt": "2025-03-02T10:00:05Z",
    "writesPollingRate": false
  }
])");
}

TEST_F(FileProfilePersistenceTest, EachSaveKeepsThePreviousContentAsBackup) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    persistence.saveProfiles({sampleProfile()});
    const auto first = contentOf(file);
    const std::vector second = {sampleProfile(), sampleProfile("00000000-0000-4000-8000-000000000002", "Play")};
    persistence.saveProfiles(second);

    // The backup holds the content from just before the latest save, and the next save replaces it
    // again.
    EXPECT_EQ(contentOf(backup), first);
    EXPECT_EQ(persistence.loadProfiles(), second);
    const auto secondContent = contentOf(file);
    // Saving an empty list still writes the file and rotates the backup.
    persistence.saveProfiles({});
    EXPECT_EQ(contentOf(backup), secondContent);
    EXPECT_TRUE(persistence.loadProfiles().empty());
}

TEST_F(FileProfilePersistenceTest, MovesTheEarlierReleasesFileOnce) {
    // Each case starts from an emptied support folder that holds a legacy profiles.json. The file
    // moves only when none exists at the new place, and the legacy folder is removed only when the
    // move leaves it empty.
    const struct {
        const char* name;
        bool fileInPlace;
        bool otherLegacyFile;
        bool expectMoved;
        bool expectLegacyFolderKept;
    } cases[] = {
        {"only in the legacy folder", false, false, true, false},
        {"legacy folder holds other files", false, true, true, true},
        {"in both places", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(support);
        writeText(legacy / "profiles.json", "legacy");
        if (c.otherLegacyFile) writeText(legacy / "settings.plist", "other");
        if (c.fileInPlace) writeText(file, "current");

        // Constructing the persistence alone runs the move; no load or save is needed.
        atDefaultPlace();

        EXPECT_EQ(contentOf(file), c.expectMoved ? "legacy" : "current");
        EXPECT_EQ(fs::exists(legacy / "profiles.json"), !c.expectMoved);
        EXPECT_EQ(fs::exists(legacy), c.expectLegacyFolderKept);
        if (c.otherLegacyFile) {
            EXPECT_EQ(contentOf(legacy / "settings.plist"), "other");
        }
    }
}

TEST_F(FileProfilePersistenceTest, FailedSavesKeepTheOldFile) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    persistence.saveProfiles({sampleProfile()});
    const auto old = contentOf(file);

    {
        SCOPED_TRACE("write fails");
        std::vector<DeviceProfile> many(200, sampleProfile());
        // Under a size limit just above the old file, writing 200 profiles fails with
        // FileSystemError, and the old file must keep its bytes.
        testing::FileSizeLimit limit(old.size() + 1024);
        EXPECT_THROW(persistence.saveProfiles(many), FileSystemError);
    }
    EXPECT_EQ(contentOf(file), old);

    {
        SCOPED_TRACE("backup cannot be replaced");
        fs::remove(backup);
        // A non-empty folder where the backup goes makes rotating the old file fail, so the save
        // throws before touching the file.
        writeText(backup / "blocker", "x");
        EXPECT_THROW(persistence.saveProfiles({}), FileSystemError);
        EXPECT_EQ(contentOf(file), old);
        fs::remove_all(backup);
    }
    {
        SCOPED_TRACE("profile does not encode");
        auto badName = sampleProfile();
        // Bytes that are not valid UTF-8 make encoding throw before anything is written, so
        // neither the file nor the backup appears or changes.
        badName.setName("\xff\xfe");
        EXPECT_THROW(persistence.saveProfiles({badName}), std::runtime_error);
        EXPECT_EQ(contentOf(file), old);
        EXPECT_FALSE(fs::exists(backup));
    }
    // After all three failures, the profile from the first save still loads.
    EXPECT_EQ(persistence.loadProfiles(), std::vector{sampleProfile()});
}

TEST_F(FileProfilePersistenceTest, OneBadProfileFailsTheWholeLoad) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    // The valid first profile does not rescue the load. The error comes from the second one, with
    // the list index put before its key.
    writeText(file, std::string("[") + sampleProfile().toJSON().dump() + "," + newerReleaseProfile + "]");
    try {
        persistence.loadProfiles();
        ADD_FAILURE() << "loaded";
    } catch (const JSONDecodingError& error) {
        EXPECT_EQ(error.codingPath(), "[1].schemaVersion");
    }
    writeText(file, "{not json");
    EXPECT_THROW(persistence.loadProfiles(), JSONDecodingError);
}

TEST_F(FileProfilePersistenceTest, TolerantLoadLogsAndGivesAnEmptyList) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    writeText(file, newerReleaseFile);
    // The factory's loadProfiles turns a load failure into an empty list. It logs the reason at
    // error level under the given logger's category and leaves the file as it was.
    const Logger runtimeLogger("com.velkarin.korvel", "DeviceRuntime");

    EXPECT_TRUE(ProfilePersistenceFactory::loadProfiles(persistence, runtimeLogger).empty());
    EXPECT_TRUE(logs.contains(LogLevel::error, "DeviceRuntime",
                              "loadProfiles failed: Unsupported device profile schema version 4"));
    EXPECT_EQ(contentOf(file), newerReleaseFile);
}

TEST_F(FileProfilePersistenceTest, AFileThatDoesNotLoadSurvivesAnyNumberOfSaves) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    writeText(file, newerReleaseFile);

    // Only the first save moves the unloadable file aside; the later saves find the file that the
    // first save wrote.
    for (int save = 0; save < 3; ++save) persistence.saveProfiles({sampleProfile()});

    const auto copies = unreadableCopies(korvel);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentOf(copies[0]), newerReleaseFile);
    EXPECT_EQ(persistence.loadProfiles(), std::vector{sampleProfile()});
    // The unloadable file goes to its own copy, not into the backup.
    EXPECT_NE(contentOf(backup), newerReleaseFile);

    // Exactly one error line under ProfileStore names the copy's path and the decoding reason.
    const auto lines = logs.linesOf("ProfileStore");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].subsystem, "com.velkarin.korvel");
    EXPECT_NE(lines[0].message.find(copies[0].string()), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("Unsupported device profile schema version 4"), std::string::npos);

    // A second unreadable file, likely within the same second, gets a name of its own.
    writeText(file, "{broken");
    // A fresh unloadable file makes a second copy and leaves the first untouched.
    persistence.saveProfiles({});
    const auto both = unreadableCopies(korvel);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(contentOf(copies[0]), newerReleaseFile);
    // The sorted order of the two copies is not assumed, so the new copy is whichever one is not
    // the first.
    EXPECT_EQ(contentOf(both[0] == copies[0] ? both[1] : both[0]), "{broken");
}

// Lists a folder's entries, sorted, to show that a failed load or save adds, removes or renames
// nothing.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Only a missing file is "no file": taking another failure for it would let the next save replace
// the user's file.
TEST_F(FileProfilePersistenceTest, AFileThatCannotBeLookedAtFailsTheLoadAndTheSave) {
    // Each case makes the path fail with a different error: a link to itself, a name too long for
    // the file system, and a folder standing where the file should be.
    const struct {
        const char* name;
        std::string fileName;
        std::function<void(const fs::path&)> place;
        std::errc reason;
    } cases[] = {
        {"symbolic link loop", "profiles.json", [](const fs::path& path) { fs::create_symlink(path, path); },
         std::errc::too_many_symbolic_link_levels},
        {"name too long", std::string(300, 'p') + ".json", [](const fs::path&) {}, std::errc::filename_too_long},
        {"folder in its place", "profiles.json", [](const fs::path& path) { fs::create_directories(path / "x"); },
         std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(korvel);
        fs::create_directories(korvel);
        const auto path = korvel / c.fileName;
        c.place(path);
        const auto before = entriesOf(korvel);
        // Constructed directly on the path, so there is no folder creation or legacy move.
        FileProfilePersistence persistence(path);
        const auto reason = std::make_error_code(c.reason).message();

        // Load and save run on the same persistence. Both must throw FileSystemError with the
        // case's error code and carry the system's text for that code in the message.
        for (const auto& [operation, run] : std::vector<std::pair<const char*, std::function<void()>>>{
                 {"load", [&] { persistence.loadProfiles(); }},
                 {"save", [&] { persistence.saveProfiles({sampleProfile()}); }},
             }) {
            SCOPED_TRACE(operation);
            try {
                run();
                ADD_FAILURE() << "succeeded";
            } catch (const FileSystemError& error) {
                EXPECT_EQ(error.code(), c.reason);
                EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
            }
        }
        // Neither operation may create, move or delete an entry.
        EXPECT_EQ(entriesOf(korvel), before);
    }
}

TEST_F(FileProfilePersistenceTest, EveryDecodingFailureIsADecodingErrorWithItsReason) {
    // Puts raw JSON text under the key right after the opening brace. Values nlohmann would never
    // produce, such as 1e400 or an integer past 64 bits, thus reach the decoder as written.
    const auto profileWith = [](const char* key, const std::string& valueText) {
        auto object = sampleProfile().toJSON();
        object.erase(key);
        auto text = object.dump();
        text.insert(1, "\"" + std::string(key) + "\": " + valueText + ", ");
        return "[" + text + "]";
    };
    using Kind = JSONDecodingError::Kind;
    const struct {
        const char* name;
        std::string bytes;
        Kind kind;
        const char* codingPath;
        const char* reason;
    } cases[] = {
        {"number too large for a double", "1e400", Kind::dataCorrupted, "", "number overflow"},
        {"such a number in a profile", profileWith("pollingRateHz", "1e400"), Kind::dataCorrupted, "",
         "number overflow"},
        {"not JSON", "{not json", Kind::dataCorrupted, "", "parse error"},
        {"empty file", "", Kind::dataCorrupted, "", "unexpected end of input"},
        {"invalid UTF-8", "[\"\xff\"]", Kind::dataCorrupted, "", "UTF-8"},
        {"an object, not a list", "{}", Kind::typeMismatch, "", "array of profiles"},
        {"integer past 64 bits", profileWith("pollingRateHz", "9223372036854775808"), Kind::dataCorrupted,
         "[0].pollingRateHz", "64-bit"},
        {"date after the clock's range", profileWith("createdAt", "\"2263-01-01T00:00:00Z\""), Kind::dataCorrupted,
         "[0].createdAt", "2262-04-11"},
        {"date before the clock's range", profileWith("updatedAt", "\"1600-01-01T00:00:00Z\""), Kind::dataCorrupted,
         "[0].updatedAt", "1677-09-21"},
        {"year 9999", profileWith("updatedAt", "\"9999-12-31T23:59:59Z\""), Kind::dataCorrupted, "[0].updatedAt",
         "ISO 8601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any other exception type escapes and fails the test.
        try {
            // The static decode works on bytes alone, with no file involved.
            FileProfilePersistence::decode(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), c.codingPath);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// A date the clock cannot hold must not wrap into another date that the next save writes back.
TEST_F(FileProfilePersistenceTest, AFileWithADateTheClockCannotHoldIsKeptAsItIs) {
    auto object = sampleProfile().toJSON();
    object["createdAt"] = "2263-01-01T00:00:00Z";
    const auto stored = "[" + object.dump() + "]";
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    writeText(file, stored);

    // The load fails instead of yielding some other, wrapped date.
    EXPECT_THROW(persistence.loadProfiles(), JSONDecodingError);
    // The next save moves the stored text aside byte for byte before it writes the empty list.
    persistence.saveProfiles({});

    const auto copies = unreadableCopies(korvel);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentOf(copies[0]), stored);
    EXPECT_TRUE(persistence.loadProfiles().empty());
}

TEST_F(FileProfilePersistenceTest, SubSecondDatesDoNotSurviveTheFile) {
    auto persistence = FileProfilePersistence::inDirectory(korvel);
    auto profile = sampleProfile();
    // The 250 ms are lost in the file. The reloaded date is therefore the whole second, and the
    // reloaded profile differs from the saved one.
    profile.setUpdatedAt(profile.updatedAt() + std::chrono::milliseconds(250));
    persistence.saveProfiles({profile});

    const auto reloaded = persistence.loadProfiles();
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].updatedAt(), sampleProfile().updatedAt());
    EXPECT_NE(reloaded[0], profile);
}

} // namespace
} // namespace korvel::file_profile_persistence_test

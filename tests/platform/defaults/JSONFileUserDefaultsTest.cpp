/*
 * Tests JSONFileUserDefaults, a key-value store held in memory and saved as one JSON file. Loading
 * reads the file and logs what it cannot decode, marking it unreadable; apart from deleting stale
 * temporary files, loading changes nothing on disk. set and remove change memory at once and pass
 * the write to the store's writer, which merges the changes queued behind a write in progress.
 * flush waits for the file to catch up until a deadline, the store's end waits for pending writes,
 * and finishWrites retries a failed last write. The tests swap in slow or failing writers, capture
 * the UserDefaults log and inspect the temporary folder directly.
 */
#include "platform/defaults/JSONFileUserDefaults.h"

#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileSystemError.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/platform/defaults/SlowDisk.h"
#include "tests/platform/files/FileSizeLimit.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

namespace korvel::json_file_user_defaults_test {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Parent folders are made first, so a test can place a file anywhere under the temporary folder.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Counts only entries directly in the folder whose names start with the set-aside prefix.
std::vector<fs::path> unreadableCopies(const fs::path& folder) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("preferences.json.unreadable-"))
            copies.push_back(entry.path());
    }
    return copies;
}

// Same kind and same payload; NaN equals NaN here.
bool sameValue(const UserDefaultsValue& a, const UserDefaultsValue& b) {
    // Different variant kinds never match, so integer 1 and double 1.0 count as different.
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        if (std::isnan(*x)) return std::isnan(y);
        // Plain == would call 0.0 and -0.0 equal; the sign bit tells them apart.
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    return a == b;
}

// Each test gets a fresh temporary folder. korvel is the store's folder, which the store itself
// must create, and file is the path given to load. folder is declared first because both paths are
// built from it.
class JSONFileUserDefaultsTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path korvel = folder.path() / "config" / "Korvel";
    fs::path file = korvel / "preferences.json";
    CapturingLogSink logs;

    // True when an error-level line of the UserDefaults log contains the fragment; lines at other
    // levels do not count.
    bool loggedError(std::string_view fragment) const {
        const auto lines = logs.linesOf("UserDefaults");
        return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.level == LogLevel::error && line.message.find(fragment) != std::string::npos;
        });
    }
};

// The bound only keeps a broken store from hanging the run.
std::chrono::steady_clock::time_point testDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

// Until every change so far is in the file.
void flushed(UserDefaultsStoring& store) { ASSERT_TRUE(store.flush(testDeadline())); }

// The first store ends in its own scope, and ending it writes whatever is pending. The reload must
// then give back every kind, including NaN, both infinities, negative zero, both int64 extremes
// and every byte value.
TEST_F(JSONFileUserDefaultsTest, EveryKindRoundTripsThroughANewStore) {
    UserDefaultsData everyByte(256);
    for (std::size_t index = 0; index < everyByte.size(); ++index) everyByte[index] = uint8_t(index);
    const struct {
        const char* key;
        UserDefaultsValue value;
    } cases[] = {
        {"bool true", true},
        {"bool false", false},
        {"integer zero", int64_t{0}},
        {"integer negative", int64_t{-5}},
        {"integer lowest", std::numeric_limits<int64_t>::min()},
        {"integer highest", std::numeric_limits<int64_t>::max()},
        {"double whole", 5.0},
        {"double fraction", 0.1},
        {"double negative zero", -0.0},
        {"double huge", 1.7976931348623157e308},
        {"double tiny", 5e-324},
        {"double nan", std::numeric_limits<double>::quiet_NaN()},
        {"double infinity", std::numeric_limits<double>::infinity()},
        {"double negative infinity", -std::numeric_limits<double>::infinity()},
        {"text empty", std::string()},
        {"text unicode and quotes", std::string("caf\xC3\xA9 \"quoted\"\n\ttab \\ slash")},
        {"text that reads like another kind", std::string("inf")},
        {"data empty", UserDefaultsData{}},
        {"data one byte", UserDefaultsData{0xFF}},
        {"data two bytes", UserDefaultsData{0x00, 0x10}},
        {"data three bytes", UserDefaultsData{'a', 'b', 'c'}},
        {"data every byte", everyByte},
    };
    {
        auto store = JSONFileUserDefaults::load(file);
        for (const auto& c : cases) store.set(c.key, c.value);
    }
    const auto reloaded = JSONFileUserDefaults::load(file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto value = reloaded.value(c.key);
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(sameValue(*value, c.value));
    }
    // A clean round trip logs nothing at all under UserDefaults.
    EXPECT_TRUE(logs.linesOf("UserDefaults").empty());
}

// Equal content in different kinds must come back in the kind it was set in. Text and data of the
// same bytes stay apart, and so do integer 1 and double 1.0.
TEST_F(JSONFileUserDefaultsTest, ValuesWithTheSameContentKeepTheirKinds) {
    {
        auto store = JSONFileUserDefaults::load(file);
        store.set("text", std::string("hello"));
        store.set("data", UserDefaultsData{'h', 'e', 'l', 'l', 'o'});
        store.set("integer", int64_t{1});
        store.set("double", 1.0);
        store.set("bool", true);
    }
    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("text"), UserDefaultsValue(std::string("hello")));
    EXPECT_EQ(reloaded.value("data"), UserDefaultsValue(UserDefaultsData{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(reloaded.value("integer"), UserDefaultsValue(int64_t{1}));
    EXPECT_EQ(reloaded.value("double"), UserDefaultsValue(1.0));
    EXPECT_EQ(reloaded.value("bool"), UserDefaultsValue(true));
}

TEST_F(JSONFileUserDefaultsTest, FileNamesEachValuesKind) {
    auto store = JSONFileUserDefaults::load(file);
    store.set("b", false);
    store.set("i", int64_t{42});
    store.set("d", 0.5);
    store.set("n", -std::numeric_limits<double>::infinity());
    store.set("t", std::string("medium"));
    store.set("a", UserDefaultsData{'h', 'i', '!', '?'});
    flushed(store);
    // Keys are written sorted rather than in the order they were set, each wrapped in an object
    // naming its kind, with two-space indent and a final newline. Data is written as base64 text,
    // and a non-finite double as a string such as -inf.
    EXPECT_EQ(contentOf(file), R"({
  "a": {
    "data": "aGkhPw=="
  },
  "b": {
    "bool": false
  },
  "d": {
    "double": 0.5
  },
  "i": {
    "integer": 42
  },
  "n": {
    "double": "-inf"
  },
  "t": {
    "text": "medium"
  }
}
)");
}

// Loading a missing file creates nothing, and a key that was never in any file is not unreadable.
TEST_F(JSONFileUserDefaultsTest, LoadingWritesNothingAndTheFirstSetMakesTheFolder) {
    auto store = JSONFileUserDefaults::load(file);
    EXPECT_FALSE(fs::exists(korvel));
    EXPECT_EQ(store.value("missing"), std::nullopt);
    EXPECT_FALSE(store.isUnreadable("missing")) << "no file: nothing was stored";

    store.set("kept", int64_t{1});
    store.set("gone", int64_t{2});
    // A key removed before any flush stays out of the file as well as out of memory.
    store.remove("gone");
    EXPECT_EQ(store.value("gone"), std::nullopt);
    flushed(store);
    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("kept"), UserDefaultsValue(int64_t{1}));
    EXPECT_EQ(reloaded.value("gone"), std::nullopt);
}

// In some cases the whole file does not parse: keptValue is empty and every key not set since
// counts as unreadable. In the others, one bad entry sits beside a good one and only that entry is
// lost. Load leaves the file untouched. The first change moves it aside under a
// preferences.json.unreadable- name and records that name, and a reload still reports the name
// together with the unreadable key.
TEST_F(JSONFileUserDefaultsTest, UnreadableFileIsKeptUntilTheFirstChangeThenMovedAside) {
    const std::string goodEntry = R"("kept": {"integer": 7})";
    const struct {
        const char* name;
        std::string content;
        std::optional<UserDefaultsValue> keptValue;
        const char* logged;
    } cases[] = {
        {"not JSON", "{\"kept\": {\"integer\": 7", std::nullopt, "does not parse"},
        {"empty file", "", std::nullopt, "does not parse"},
        {"number past the range of a double", R"({"x": {"double": 1e999}})", std::nullopt, "number overflow"},
        {"an array", "[1, 2]", std::nullopt, "expected an object but found array"},
        {"unknown kind", "{" + goodEntry + R"(, "x": {"date": "2026-01-01"}})", int64_t{7}, "unknown kind"},
        {"kind and payload disagree", "{" + goodEntry + R"(, "x": {"integer": 1.5}})", int64_t{7},
         "x: number where integer"},
        {"two kinds in one entry", "{" + goodEntry + R"(, "x": {"bool": true, "text": "a"}})", int64_t{7}, "x: not"},
        {"integer past the range", "{" + goodEntry + R"(, "x": {"integer": 9223372036854775808}})", int64_t{7},
         "out of range"},
        {"data not base64", "{" + goodEntry + R"(, "x": {"data": "aGk=aGk="}})", int64_t{7}, "not base64"},
        {"plain value", "{" + goodEntry + R"(, "x": true})", int64_t{7}, "x: not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no folder and no log lines, so copies and errors from earlier
        // cases do not count.
        fs::remove_all(korvel);
        logs.clear();
        writeText(file, c.content);

        auto store = JSONFileUserDefaults::load(file);
        EXPECT_TRUE(loggedError(c.logged));
        EXPECT_EQ(store.value("kept"), c.keptValue);
        EXPECT_EQ(store.value("x"), std::nullopt);
        EXPECT_EQ(contentOf(file), c.content);
        EXPECT_TRUE(unreadableCopies(korvel).empty());
        // An absent value is no proof that nothing was stored: of the whole file when it did not
        // parse, of the entry that did not decode otherwise.
        const bool wholeFileUnreadable = !c.keptValue;
        EXPECT_TRUE(store.isUnreadable("x"));
        EXPECT_EQ(store.isUnreadable("kept"), wholeFileUnreadable);
        EXPECT_EQ(store.isUnreadable("never stored"), wholeFileUnreadable);

        EXPECT_EQ(store.setAsideFile(), std::nullopt) << "still where it was";
        // This first change is what triggers the move.
        store.set("new", true);
        EXPECT_FALSE(store.isUnreadable("new"));
        flushed(store);
        const auto copies = unreadableCopies(korvel);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(contentOf(copies[0]), c.content);
        EXPECT_EQ(store.setAsideFile(), copies[0]);
        const auto reloaded = JSONFileUserDefaults::load(file);
        EXPECT_EQ(reloaded.value("new"), UserDefaultsValue(true));
        // A value from the good entry survives the move because it is rewritten into the new file.
        EXPECT_EQ(reloaded.value("kept"), c.keptValue);
        EXPECT_EQ(reloaded.setAsideFile(), copies[0]);
        EXPECT_TRUE(reloaded.isUnreadable("x"));

        // Only the first change moves a file aside.
        store.remove("new");
        flushed(store);
        EXPECT_EQ(unreadableCopies(korvel).size(), 1u);
        store.remove("x");
        EXPECT_FALSE(store.isUnreadable("x")) << "removed by the user since";
    }
}

TEST_F(JSONFileUserDefaultsTest, FileThatCannotBeReadIsKeptAside) {
    // A folder where the file should be: opening works, reading fails.
    fs::create_directories(file / "inside");
    auto store = JSONFileUserDefaults::load(file);
    EXPECT_TRUE(loggedError("Could not read the preferences file"));
    // A read failure marks the whole store unreadable, just like a file that does not parse.
    EXPECT_TRUE(store.isUnreadable("anything"));

    store.set("new", int64_t{3});
    flushed(store);
    const auto copies = unreadableCopies(korvel);
    ASSERT_EQ(copies.size(), 1u);
    // The folder itself is what gets moved aside, contents included, so the new file can take its
    // place.
    EXPECT_TRUE(fs::is_directory(copies[0] / "inside"));
    EXPECT_EQ(JSONFileUserDefaults::load(file).value("new"), UserDefaultsValue(int64_t{3}));
}

TEST_F(JSONFileUserDefaultsTest, FailedWriteKeepsTheValueForThisRunAndTheNextWriteCatchesUp) {
    auto store = JSONFileUserDefaults::load(file);
    store.set("first", int64_t{1});
    flushed(store);
    const auto before = contentOf(file);

    {
        // The limit holds for the whole process, the store's thread included.
        testing::FileSizeLimit limit(16);
        // With writes over 16 bytes failing, the flush reports the failure. The value stays
        // readable from memory, and the file keeps its earlier content in full.
        store.set("big", std::string(4096, 'x'));
        EXPECT_FALSE(store.flush(testDeadline())) << "the last write failed";
    }
    EXPECT_TRUE(loggedError("Could not write the preferences file"));
    EXPECT_EQ(store.value("big"), UserDefaultsValue(std::string(4096, 'x')));
    EXPECT_EQ(contentOf(file), before);

    // The next successful write saves the whole store, so big reaches the file along with second.
    store.set("second", int64_t{2});
    flushed(store);
    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("big"), UserDefaultsValue(std::string(4096, 'x')));
    EXPECT_EQ(reloaded.value("second"), UserDefaultsValue(int64_t{2}));
}

TEST_F(JSONFileUserDefaultsTest, FolderThatCannotBeMadeFailsTheWriteOnly) {
    // config is a plain file, so the store's folder cannot be made; only the write fails, and the
    // value stays in memory.
    writeText(folder.path() / "config", "a file, not a folder");
    auto store = JSONFileUserDefaults::load(file);
    store.set("key", true);
    EXPECT_FALSE(store.flush(testDeadline()));
    EXPECT_TRUE(loggedError("Could not write the preferences file"));
    EXPECT_EQ(store.value("key"), UserDefaultsValue(true));
}

// Text that is not valid UTF-8 is logged under its key and left out of the file. The other keys
// are still written, and the value stays readable in memory.
TEST_F(JSONFileUserDefaultsTest, TextThatIsNotUTF8StaysInMemoryWithoutBlockingOtherWrites) {
    auto store = JSONFileUserDefaults::load(file);
    const std::string invalid("\xFF\xFE");
    store.set("broken", invalid);
    store.set("fine", int64_t{5});
    flushed(store);
    EXPECT_TRUE(loggedError("broken"));
    EXPECT_EQ(store.value("broken"), UserDefaultsValue(invalid));

    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("fine"), UserDefaultsValue(int64_t{5}));
    EXPECT_EQ(reloaded.value("broken"), std::nullopt);
}

// Once awaitWrites(1) returns, the first write is in progress and held. Changes set meanwhile must
// not block and must be merged. Opening the disk releases the held write, and only one more write
// follows, as the count of 2 shows.
TEST_F(JSONFileUserDefaultsTest, WritesNeverWaitForTheDiskAndCoalesce) {
    testing::SlowDisk disk;
    auto store = JSONFileUserDefaults::load(file, disk.writer());
    store.set("count", int64_t{0});
    disk.awaitWrites(1);

    // The first write is held in its fsync for as long as these take: none of them may wait for it.
    for (int64_t count = 1; count < 50; ++count) {
        store.set("count", count);
        store.set("half", count / 2);
        EXPECT_EQ(store.value("count"), UserDefaultsValue(count)) << "reads come from memory";
    }
    store.remove("half");
    // A deadline that has already passed makes flush return false at once instead of waiting for
    // the held write.
    EXPECT_FALSE(store.flush(std::chrono::steady_clock::now())) << "a deadline bounds the wait";
    EXPECT_FALSE(fs::exists(file)) << "a reader sees the old file in full until the write is done";

    disk.open();
    flushed(store);
    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("count"), UserDefaultsValue(int64_t{49}));
    EXPECT_EQ(reloaded.value("half"), std::nullopt);
    EXPECT_EQ(disk.writes(), 2) << "the one in flight, then one for everything after it";
    EXPECT_EQ(store.completedWrites(), 2u);
}

// Ending the store with a write in flight and a newer change pending must still get the newer
// change into the file.
TEST_F(JSONFileUserDefaultsTest, PendingWriteReachesTheFileWhenTheStoreEnds) {
    testing::SlowDisk disk;
    {
        auto store = JSONFileUserDefaults::load(file, disk.writer());
        store.set("first", int64_t{1});
        disk.awaitWrites(1);
        store.set("last", int64_t{2});
        disk.open();
    }
    const auto reloaded = JSONFileUserDefaults::load(file);
    EXPECT_EQ(reloaded.value("last"), UserDefaultsValue(int64_t{2}));
}

// The observer hears of a failure on every failed write, but of success only on the first success
// after failures, hence true, true, false. Once nullptr is set, failures no longer reach it.
TEST_F(JSONFileUserDefaultsTest, WritesThatFailAreReportedAndSoIsTheFirstOneThatSucceedsAgain) {
    bool diskFull = false;
    auto store = JSONFileUserDefaults::load(file, [&diskFull](const fs::path& path, std::string_view bytes) {
        if (diskFull) throw FileSystemError("replace", path, std::make_error_code(std::errc::no_space_on_device));
        AtomicFileWriter::write(path, bytes);
    });
    std::vector<bool> outcomes;
    store.setWriteOutcomeObserver([&outcomes](bool failed) { outcomes.push_back(failed); });
    store.set("first", int64_t{1});
    flushed(store);
    EXPECT_TRUE(outcomes.empty()) << "nothing to report while all is well";

    diskFull = true;
    store.set("second", int64_t{2});
    EXPECT_FALSE(store.flush(testDeadline()));
    store.set("third", int64_t{3});
    EXPECT_FALSE(store.flush(testDeadline()));
    diskFull = false;
    store.set("fourth", int64_t{4});
    flushed(store);
    store.set("fifth", int64_t{5});
    flushed(store);
    EXPECT_EQ(outcomes, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(loggedError("No space left on device"));
    // The first write after recovery also carries third, which was set while the disk was full.
    EXPECT_EQ(JSONFileUserDefaults::load(file).value("third"), UserDefaultsValue(int64_t{3}));

    store.setWriteOutcomeObserver(nullptr);
    diskFull = true;
    store.set("sixth", int64_t{6});
    EXPECT_FALSE(store.flush(testDeadline()));
    EXPECT_EQ(outcomes.size(), 3u);
}

// Setting a value equal to the stored one, by the same rule as sameValue, queues no write.
// completedWrites stays 0 and the file keeps its inode, which a replacing write would change. Kind
// and sign of zero count, so 1 against 1.0 and 0.0 against -0.0 do write.
TEST_F(JSONFileUserDefaultsTest, SettingTheValueAlreadyStoredWritesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        UserDefaultsValue stored;
        UserDefaultsValue set;
        bool writes;
    } cases[] = {
        {"the same bool", true, true, false},
        {"the same integer", int64_t{5}, int64_t{5}, false},
        {"the same double", 0.5, 0.5, false},
        {"NaN again", nan, nan, false},
        {"the same text", std::string("buttons"), std::string("buttons"), false},
        {"the same data", UserDefaultsData{0x00, 0xFF}, UserDefaultsData{0x00, 0xFF}, false},
        {"another integer", int64_t{5}, int64_t{6}, true},
        {"the same number of another kind", int64_t{1}, 1.0, true},
        {"the same bytes as data", std::string("hi"), UserDefaultsData{'h', 'i'}, true},
        {"negative zero for zero", 0.0, -0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(korvel);
        {
            // The earlier store writes the stored value as it ends, so the file exists before the
            // first stat.
            auto earlier = JSONFileUserDefaults::load(file);
            earlier.set("key", c.stored);
        }
        struct ::stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        auto store = JSONFileUserDefaults::load(file);
        store.set("key", c.set);
        flushed(store);
        EXPECT_EQ(store.completedWrites(), c.writes ? 1u : 0u);
        struct ::stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.writes) << "the file is replaced only by a change";
        EXPECT_TRUE(sameValue(*JSONFileUserDefaults::load(file).value("key"), c.set));
    }
}

// Load removes only what a cut-off write leaves behind: a regular file in the store's own folder
// named .preferences.json.tmp- plus a suffix like a1B2c3, and only when it is not recent. Five
// characters or a hyphen in the suffix do not qualify. Backdating by an hour makes the cases old,
// while running is fresh and must stay.
TEST_F(JSONFileUserDefaultsTest, TemporaryFilesOfCutOffWritesAreRemovedAtLoad) {
    writeText(file, R"({"kept": {"integer": 7}})");
    const struct {
        const char* name;
        fs::path path;
        bool removed;
    } cases[] = {
        {"a write's temporary file", korvel / ".preferences.json.tmp-a1B2c3", true},
        {"another one", korvel / ".preferences.json.tmp-ZZZZZZ", true},
        {"too short a suffix", korvel / ".preferences.json.tmp-a1B2c", false},
        {"not what the writer makes", korvel / ".preferences.json.tmp-a1B2-3", false},
        {"without the leading dot", korvel / "preferences.json.tmp-a1B2c3", false},
        {"another file's", korvel / ".profiles.json.tmp-a1B2c3", false},
        {"in another folder", folder.path() / "config" / ".preferences.json.tmp-a1B2c3", false},
        {"a kept unreadable file", korvel / "preferences.json.unreadable-20260101T000000Z", false},
    };
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        writeText(c.path, "{\"half\": ");
        fs::last_write_time(c.path, anHourAgo);
    }
    // A folder by that name is no file a write left.
    fs::create_directories(korvel / ".preferences.json.tmp-f0ld3r");
    // One written a moment ago may be another instance's write on its way.
    const auto running = korvel / ".preferences.json.tmp-n0wN0w";
    writeText(running, "{\"half\": ");

    auto store = JSONFileUserDefaults::load(file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(c.path), !c.removed);
    }
    EXPECT_TRUE(fs::is_directory(korvel / ".preferences.json.tmp-f0ld3r"));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_EQ(store.value("kept"), UserDefaultsValue(int64_t{7}));
    EXPECT_EQ(contentOf(file), R"({"kept": {"integer": 7}})") << "the file itself is left as it is";
    // Files that are kept on purpose must produce no logged removal error.
    EXPECT_FALSE(loggedError("remove"));
}

// After a failed write, finishWrites writes once more. It returns whether the file now holds the
// last change and logs a notice or an error to match.
TEST_F(JSONFileUserDefaultsTest, AFailedLastWriteIsTriedOnceMoreAtQuitAndItsOutcomeLogged) {
    const struct {
        const char* name;
        bool diskFullAtQuit;
        bool finished;
        LogLevel level;
        const char* logged;
    } cases[] = {
        {"the disk has room again", false, true, LogLevel::notice, "The preferences were written before exit"},
        {"the disk is still full", true, false, LogLevel::error,
         "The preferences could not be written before exit; the last changes are lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(korvel);
        logs.clear();
        bool diskFull = false;
        int writes = 0;
        auto store = JSONFileUserDefaults::load(file, [&](const fs::path& path, std::string_view bytes) {
            ++writes;
            if (diskFull) throw FileSystemError("replace", path, std::make_error_code(std::errc::no_space_on_device));
            AtomicFileWriter::write(path, bytes);
        });
        store.set("first", int64_t{1});
        flushed(store);
        diskFull = true;
        store.set("last", int64_t{2});
        EXPECT_FALSE(store.flush(testDeadline())) << "a flush says that the last change is not in the file";

        diskFull = c.diskFullAtQuit;
        EXPECT_EQ(store.finishWrites(testDeadline()), c.finished);
        // The three writes are the first one, the failed last one and the retry at quit.
        EXPECT_EQ(writes, 3) << "tried once more";
        const auto reloaded = JSONFileUserDefaults::load(file);
        EXPECT_EQ(reloaded.value("last"), c.finished ? std::optional(UserDefaultsValue(int64_t{2})) : std::nullopt);
        EXPECT_TRUE(logs.contains(c.level, "UserDefaults", c.logged));
    }
}

// The set-aside file's name is kept across loads under setAsideFileKey, which value does not
// return. Every later load names the file and keeps the lost key unreadable until
// dismissSetAsideFile clears both, leaving the copy itself on disk. The observer fires when the
// move is asked for and again on dismissal.
TEST_F(JSONFileUserDefaultsTest, UnreadableFileStaysNamedAtEveryStartUntilDismissed) {
    const std::string unreadable = R"({"com.velkarin.korvel.profiles.v1": {"data": )";
    writeText(file, unreadable);
    {
        auto store = JSONFileUserDefaults::load(file);
        int observed = 0;
        store.setSetAsideFileObserver([&] { ++observed; });
        store.set("SelectedSection", std::string("buttons"));
        EXPECT_EQ(observed, 1) << "named as soon as the move is asked for";
        EXPECT_TRUE(store.isUnreadable("com.velkarin.korvel.profiles.v1"));
    }
    const auto copies = unreadableCopies(korvel);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentOf(copies[0]), unreadable);

    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        auto store = JSONFileUserDefaults::load(file);
        EXPECT_EQ(store.setAsideFile(), copies[0]);
        EXPECT_EQ(store.value("SelectedSection"), UserDefaultsValue(std::string("buttons")));
        EXPECT_TRUE(store.isUnreadable("com.velkarin.korvel.profiles.v1")) << "absent is not never stored";
        EXPECT_EQ(store.value(JSONFileUserDefaults::setAsideFileKey), std::nullopt) << "not a preference";
        store.set("Launch", int64_t{start});
    }

    {
        auto store = JSONFileUserDefaults::load(file);
        int observed = 0;
        store.setSetAsideFileObserver([&] { ++observed; });
        store.dismissSetAsideFile();
        EXPECT_EQ(observed, 1);
        EXPECT_EQ(store.setAsideFile(), std::nullopt);
        EXPECT_FALSE(store.isUnreadable("com.velkarin.korvel.profiles.v1"));
    }
    const auto dismissed = JSONFileUserDefaults::load(file);
    EXPECT_EQ(dismissed.setAsideFile(), std::nullopt);
    EXPECT_FALSE(dismissed.isUnreadable("com.velkarin.korvel.profiles.v1"));
    // Launch from the third start survives the dismissal.
    EXPECT_EQ(dismissed.value("Launch"), UserDefaultsValue(int64_t{3}));
    EXPECT_EQ(unreadableCopies(korvel), copies) << "the kept file stays where it was";
}

TEST(JSONFileUserDefaultsPathTest, PicksConfigHomeOrFallsBackToHome) {
    const struct {
        const char* name;
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> home;
        fs::path expected;
    } cases[] = {
        {"config home set", "/cfg", "/home/u", "/cfg/Korvel/preferences.json"},
        {"config home unset", std::nullopt, "/home/u", "/home/u/.config/Korvel/preferences.json"},
        {"config home empty", std::string(), "/home/u", "/home/u/.config/Korvel/preferences.json"},
        {"relative config home is ignored", "cfg", "/home/u", "/home/u/.config/Korvel/preferences.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSONFileUserDefaults::defaultFileURL(c.xdgConfigHome, c.home), c.expected);
    }
    EXPECT_THROW(JSONFileUserDefaults::defaultFileURL(std::nullopt, std::nullopt), FileSystemError);
    EXPECT_THROW(JSONFileUserDefaults::defaultFileURL("cfg", "home"), FileSystemError);
}

} // namespace
} // namespace korvel::json_file_user_defaults_test

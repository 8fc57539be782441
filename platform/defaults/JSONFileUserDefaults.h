#pragma once

#include "platform/defaults/UserDefaultsStoring.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class WriteBehindQueue;

// The user's preferences in one JSON file. Reads come from memory; a set or remove changes memory
// at once and leaves the file to a thread of the store's own, which replaces it atomically with
// the whole state as it was then. Changes made while a write waits go out together in one write.
// The file lags memory by at most what `flush` waits for. Main thread only, apart from `flush`.
//
// The file is one object from key to a one-member object whose name is the value's kind, so the
// kinds stay apart: {"bool": true}, {"integer": 5}, {"double": 0.5}, {"text": "medium"} and
// {"data": "<base64>"}. A double that JSON cannot hold is written as the text "nan", "inf" or
// "-inf" under "double".
class JSONFileUserDefaults final : public UserDefaultsStoring {
public:
    using Values = std::map<std::string, UserDefaultsValue>;

    // Replaces the file at the path with the bytes so that a reader sees the old or the new
    // content in full; throws FileSystemError.
    using FileWriter = std::function<void(const std::filesystem::path&, std::string_view)>;

    // The key under which the file names where its unreadable predecessor was kept. Never a
    // value of the store.
    static constexpr const char* setAsideFileKey = "com.velkarin.korvel.preferences.unreadableFileKeptAt";

    // Reads the file. A missing file starts empty. Temporary files of writes that were cut off
    // (AtomicFileWriter's, beside the file) are removed. A file that cannot be read or does not parse
    // is logged and the store starts empty; an entry that does not decode is logged and left
    // out. In both cases the file stays untouched until the first set or remove, which first
    // moves it to "<name>.unreadable-<UTC time>" beside it; while that move fails nothing is
    // written. Every key of such a file (or the entry's key) reads as unreadable until it is set
    // or removed. The file written after such a move names the moved file, and every later load
    // reports it and reads absent keys as unreadable, until `dismissSetAsideFile`.
    static JSONFileUserDefaults load(std::filesystem::path fileURL, FileWriter writer = defaultWriter());
    // AtomicFileWriter's write.
    static FileWriter defaultWriter();

    JSONFileUserDefaults(JSONFileUserDefaults&&) noexcept;
    // Waits for the pending write, up to WriteBehindQueue::destructionLimit, and never past the
    // deadline of `finishWrites`.
    ~JSONFileUserDefaults() override;

    // preferences.json in Korvel/ under $XDG_CONFIG_HOME, or under ~/.config when that is unset,
    // empty or relative. Throws FileSystemError when neither names an absolute folder. No I/O.
    static std::filesystem::path defaultFileURL(const std::optional<std::string>& xdgConfigHome,
                                                const std::optional<std::string>& home);
    // The same from XDG_CONFIG_HOME and HOME of the process environment.
    static std::filesystem::path defaultFileURLFromEnvironment();

    std::optional<UserDefaultsValue> value(const std::string& key) const override;
    // Keeps the value in memory whatever happens; a write that fails is logged, and the next set
    // or remove writes it again. A value of the same kind and the same bits as the stored one
    // writes nothing.
    void set(const std::string& key, UserDefaultsValue value) override;
    void remove(const std::string& key) override;
    bool isUnreadable(const std::string& key) const override;
    std::optional<std::filesystem::path> setAsideFile() const override;
    void dismissSetAsideFile() override;
    void setSetAsideFileObserver(std::function<void()> observer) override;
    void setWriteOutcomeObserver(std::function<void(bool failed)> observer) override;
    bool flush(std::chrono::steady_clock::time_point deadline) override;
    bool finishWrites(std::chrono::steady_clock::time_point deadline) override;

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // File writes done so far (coalesced changes count once).
    std::size_t completedWrites() const;

    // The file's bytes for `values`. A text that is not UTF-8 cannot be written as JSON: its key
    // is left out and named in `skippedKeys`.
    static std::string encode(const Values& values, std::vector<std::string>* skippedKeys = nullptr);
    struct Decoded {
        Values values;
        // Each entry left out, with why.
        std::vector<std::string> rejectedEntries;
        // The keys of those entries.
        std::set<std::string> rejectedKeys;
    };
    // Throws std::invalid_argument when the bytes are not JSON or not an object.
    static Decoded decode(std::string_view bytes);

private:
    // What of the file could not be read: all of it, or the entries of some keys.
    struct Unreadable {
        bool wholeFile = false;
        std::set<std::string> keys;
    };

    // What the writing thread alone touches after the load, but for the name of the moved file.
    struct FileState;

    JSONFileUserDefaults(std::filesystem::path fileURL, Values values, bool keepFileAside, Unreadable unreadable,
                         std::optional<std::filesystem::path> setAsideFile, FileWriter writer);

    // Hands the state as it is now to the writing thread.
    void save();
    static void write(FileState& file, const Values& values, const std::optional<std::filesystem::path>& setAside);

    std::filesystem::path fileURL_;
    Values values_;
    Unreadable unreadable_;
    // Keys set or removed since the load: what they hold now is the user's.
    std::set<std::string> changedKeys_;
    // Where the unreadable file went (or goes with the next write); none once dismissed.
    std::optional<std::filesystem::path> setAsideFile_;
    // The file on disk holds something this store could not read: it is moved before the next write.
    bool movesFileAside_;
    std::function<void()> setAsideFileObserver_;
    std::shared_ptr<FileState> file_;
    std::unique_ptr<WriteBehindQueue> queue_;
};

} // namespace korvel

#pragma once

#include "platform/defaults/UserDefaultsStoring.h"
#include "platform/log/Logger.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The user's preferences in one JSON file, rewritten atomically on every set or remove. Main
// thread only; takes no lock.
//
// The file is one object from key to a one-member object whose name is the value's kind, so the
// kinds stay apart: {"bool": true}, {"integer": 5}, {"double": 0.5}, {"text": "medium"} and
// {"data": "<base64>"}. A double that JSON cannot hold is written as the text "nan", "inf" or
// "-inf" under "double".
class JSONFileUserDefaults final : public UserDefaultsStoring {
public:
    using Values = std::map<std::string, UserDefaultsValue>;

    // Reads the file. A missing file starts empty. A file that cannot be read or does not parse
    // is logged and the store starts empty; an entry that does not decode is logged and left
    // out. In both cases the file stays untouched until the first set or remove, which first
    // moves it to "<name>.unreadable-<UTC time>" beside it; while that move fails nothing is
    // written. Every key of such a file (or the entry's key) reads as unreadable until it is set
    // or removed.
    static JSONFileUserDefaults load(std::filesystem::path fileURL);

    // preferences.json in Korvel/ under $XDG_CONFIG_HOME, or under ~/.config when that is unset,
    // empty or relative. Throws FileSystemError when neither names an absolute folder. No I/O.
    static std::filesystem::path defaultFileURL(const std::optional<std::string>& xdgConfigHome,
                                                const std::optional<std::string>& home);
    // The same from XDG_CONFIG_HOME and HOME of the process environment.
    static std::filesystem::path defaultFileURLFromEnvironment();

    std::optional<UserDefaultsValue> value(const std::string& key) const override;
    // Keeps the value in memory whatever happens; a write that fails is logged, and the next set
    // or remove writes it again.
    void set(const std::string& key, UserDefaultsValue value) override;
    void remove(const std::string& key) override;
    bool isUnreadable(const std::string& key) const override;

    const std::filesystem::path& fileURL() const { return fileURL_; }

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

    JSONFileUserDefaults(std::filesystem::path fileURL, Values values, bool keepFileAside, Unreadable unreadable);

    void save();
    bool moveFileAside();

    std::filesystem::path fileURL_;
    Values values_;
    // The file on disk holds something this store could not read: keep it before writing.
    bool keepFileAside_;
    Unreadable unreadable_;
    // Keys set or removed since the load: what they hold now is the user's.
    std::set<std::string> changedKeys_;
    Logger logger_;
};

} // namespace korvel

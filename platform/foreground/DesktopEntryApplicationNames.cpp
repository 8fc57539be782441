/*
 * Maps an application id to a display name read from desktop entry files in the XDG applications
 * folders. name() first calls refreshIfChanged, which compares each folder's modification time
 * with the time seen at the last load. When any differs, it rebuilds the entry list through load()
 * and readEntry(). Folders are searched in their given order, and an id met in an earlier folder
 * shadows later files with that id. The localized Name is picked using the language list that
 * languagesOf derives from the locale.
 */
#include "platform/foreground/DesktopEntryApplicationNames.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace korvel {

namespace {

// An unset variable reads as empty, so callers treat unset and empty alike.
std::string desktopEntryEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The cast to unsigned char is there because tolower on a negative char is undefined; bytes are
// folded one at a time.
std::string desktopEntryLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

// Leading spaces and tabs are dropped; trailing ones go together with a carriage return, so CRLF
// lines read like LF lines.
std::string desktopEntryTrimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of a string value: \s \n \t \r \\.
std::string desktopEntryUnescaped(const std::string& value) {
    std::string text;
    for (std::size_t index = 0; index < value.size(); ++index) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[index] != '\\' || index + 1 == value.size()) {
            text.push_back(value[index]);
            continue;
        }
        switch (value[++index]) {
        case 's': text.push_back(' '); break;
        case 'n': text.push_back('\n'); break;
        case 't': text.push_back('\t'); break;
        case 'r': text.push_back('\r'); break;
        case '\\': text.push_back('\\'); break;
        // An unknown escape is kept whole: a\qb stays a\qb.
        default: text.push_back('\\'); text.push_back(value[index]);
        }
    }
    return text;
}

// A missing or unreadable folder gives none, and none is compared like any other time, so a folder
// that appears later triggers a reload.
std::optional<std::filesystem::file_time_type> desktopEntryFolderTime(const std::filesystem::path& folder) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(folder, error);
    if (error) return std::nullopt;
    return time;
}

} // namespace

DesktopEntryApplicationNames::DesktopEntryApplicationNames(std::vector<std::filesystem::path> applicationFolders,
                                                           std::vector<std::string> languages)
    : folders_(std::move(applicationFolders)),
      languages_(std::move(languages)) {}

// The user's data folder comes first, then each system data folder, each with "applications"
// appended.
DesktopEntryApplicationNames DesktopEntryApplicationNames::forSession() {
    std::vector<std::filesystem::path> folders;
    auto dataHome = desktopEntryEnvironment("XDG_DATA_HOME");
    if (dataHome.empty()) {
        const auto home = desktopEntryEnvironment("HOME");
        // A non-empty XDG_DATA_HOME is used as given; only an empty or unset one falls back to
        // HOME.
        if (!home.empty()) dataHome = home + "/.local/share";
    }
    if (!dataHome.empty()) folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    auto dataDirs = desktopEntryEnvironment("XDG_DATA_DIRS");
    // An empty or unset XDG_DATA_DIRS falls back to the default system folders.
    if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
    std::stringstream dirs(dataDirs);
    // A doubled colon yields an empty piece, which is skipped like a relative entry.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // Relative entries are invalid and ignored.
        if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::filesystem::path(dir) / "applications");
    }
    std::string locale;
    // The first non-empty variable in this order decides the locale.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = desktopEntryEnvironment(variable);
        if (!locale.empty()) break;
    }
    return DesktopEntryApplicationNames(std::move(folders), languagesOf(locale));
}

// For "sr_RS.UTF-8@latin" the result is sr_RS@latin, sr_RS, sr@latin, sr. The most specific comes
// first, which is the order readEntry tries Name[...] keys in.
std::vector<std::string> DesktopEntryApplicationNames::languagesOf(const std::string& locale) {
    // lang_COUNTRY.ENCODING@MODIFIER; the encoding plays no part.
    std::string rest = locale;
    std::string modifier;
    if (const auto at = rest.find('@'); at != std::string::npos) {
        modifier = rest.substr(at + 1);
        rest.erase(at);
    }
    if (const auto dot = rest.find('.'); dot != std::string::npos) rest.erase(dot);
    std::string language = rest;
    std::string country;
    if (const auto underscore = rest.find('_'); underscore != std::string::npos) {
        language = rest.substr(0, underscore);
        country = rest.substr(underscore + 1);
    }
    // An empty locale, C and POSIX ask for no translation, so only the plain Name is used.
    if (language.empty() || language == "C" || language == "POSIX") return {};
    std::vector<std::string> languages;
    if (!country.empty() && !modifier.empty()) languages.push_back(language + "_" + country + "@" + modifier);
    if (!country.empty()) languages.push_back(language + "_" + country);
    if (!modifier.empty()) languages.push_back(language + "@" + modifier);
    languages.push_back(language);
    return languages;
}

// An exact match on the desktop id or StartupWMClass anywhere in the list wins over a
// case-insensitive match that comes earlier.
std::optional<std::string> DesktopEntryApplicationNames::name(const std::string& applicationID) {
    if (applicationID.empty()) return std::nullopt;
    refreshIfChanged();
    const auto exact = [&](const Entry& entry) {
        return entry.id == applicationID || entry.startupWMClass == applicationID;
    };
    const auto folded = desktopEntryLowercased(applicationID);
    const auto anyCase = [&](const Entry& entry) {
        return desktopEntryLowercased(entry.id) == folded ||
               (!entry.startupWMClass.empty() && desktopEntryLowercased(entry.startupWMClass) == folded);
    };
    // There are two passes, exact matching first; each pass returns the first match in folder and
    // file order.
    for (const auto& matches : {std::function<bool(const Entry&)>(exact), std::function<bool(const Entry&)>(anyCase)}) {
        const auto found = std::find_if(entries_.begin(), entries_.end(), matches);
        if (found != entries_.end()) return found->name;
    }
    return std::nullopt;
}

void DesktopEntryApplicationNames::refreshIfChanged() {
    std::vector<std::optional<std::filesystem::file_time_type>> times;
    for (const auto& folder : folders_) times.push_back(desktopEntryFolderTime(folder));
    // The cached entries stand only while every folder's time, in folder order, equals the time at
    // the last load; the first call always loads.
    if (loaded_ && times == loadedTimes_) return;
    loadedTimes_ = std::move(times);
    loaded_ = true;
    load();
}

void DesktopEntryApplicationNames::load() {
    entries_.clear();
    // Ids met already, also of hidden entries: those hide the same id further down.
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // With an error_code, a folder that is missing or fails mid-walk ends that folder's walk
        // instead of throwing; files found before the error are still used.
        for (auto walk = std::filesystem::recursive_directory_iterator(
                 folder, std::filesystem::directory_options::skip_permission_denied, error);
             !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
            // is_regular_file follows symlinks, so a link to an entry counts; an error here ends
            // the walk at the loop test.
            if (walk->path().extension() == ".desktop" && walk->is_regular_file(error)) files.push_back(walk->path());
        }
        // Directory order is arbitrary; sorted, the same entries always win.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // The desktop id: the path under the folder, its separators turned into dashes.
            auto id = file.lexically_relative(folder).replace_extension().generic_string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The id is taken before the file is read, so the first file with an id decides even
            // when it is hidden, of another type or unreadable.
            if (!seen.insert(id).second) continue;
            if (auto entry = readEntry(file, std::move(id))) entries_.push_back(std::move(*entry));
        }
    }
}

std::optional<DesktopEntryApplicationNames::Entry>
DesktopEntryApplicationNames::readEntry(const std::filesystem::path& file, std::string id) const {
    std::ifstream stream(file);
    if (!stream) return std::nullopt;
    bool inMainGroup = false;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(stream, line);) {
        line = desktopEntryTrimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only keys in the [Desktop Entry] group count; any other group header stops reading
            // until that group comes back.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        // A line without '=' is skipped and does not end the parse.
        if (equals == std::string::npos) continue;
        const auto key = desktopEntryTrimmed(line.substr(0, equals));
        // The first of a key counts.
        values.emplace(key, desktopEntryTrimmed(line.substr(equals + 1)));
    }
    // A missing key reads as empty, so absent and empty values are treated alike below.
    const auto value = [&](const std::string& key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    if (value("Hidden") == "true") return std::nullopt;
    // A file without a Type is accepted; a file of any other type gets no entry.
    if (!value("Type").empty() && value("Type") != "Application") return std::nullopt;
    std::string name;
    // The first language with a non-empty Name[...] wins; with no languages only Name is tried.
    for (const auto& language : languages_) {
        name = value("Name[" + language + "]");
        if (!name.empty()) break;
    }
    if (name.empty()) name = value("Name");
    if (name.empty()) return std::nullopt;
    // Name and StartupWMClass are unescaped, so name() compares against the unescaped
    // StartupWMClass; the id stays as it was derived from the path.
    return Entry{std::move(id), desktopEntryUnescaped(name), desktopEntryUnescaped(value("StartupWMClass"))};
}

} // namespace korvel

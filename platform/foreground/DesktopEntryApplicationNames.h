#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The names users know applications by, from the desktop entries of the XDG data folders: the Name
// (in the user's language where the entry has it) of the entry whose desktop id or StartupWMClass
// is the application id the foreground observer reports, an exact match before one that differs
// only in case. An entry in an earlier folder hides one of the same id in a later folder; a hidden
// entry names nothing. The entries are read on first use and again when a folder changed. Main
// thread only.
class DesktopEntryApplicationNames {
public:
    // `applicationFolders` in order of precedence; `languages` as Name[...] keys are tried, most
    // specific first.
    DesktopEntryApplicationNames(std::vector<std::filesystem::path> applicationFolders,
                                 std::vector<std::string> languages);

    // The folders and language of the session: $XDG_DATA_HOME (or ~/.local/share), then
    // $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each with "applications"; LC_ALL,
    // LC_MESSAGES or LANG.
    static DesktopEntryApplicationNames forSession();

    // The Name[...] keys a locale ("de_AT.UTF-8@euro") reads, most specific first.
    static std::vector<std::string> languagesOf(const std::string& locale);

    // None when no entry names the application.
    std::optional<std::string> name(const std::string& applicationID);

private:
    struct Entry {
        std::string id;
        std::string name;
        std::string startupWMClass;
    };

    void refreshIfChanged();
    void load();
    std::optional<Entry> readEntry(const std::filesystem::path& file, std::string id) const;

    std::vector<std::filesystem::path> folders_;
    std::vector<std::string> languages_;
    std::vector<std::optional<std::filesystem::file_time_type>> loadedTimes_;
    bool loaded_ = false;
    std::vector<Entry> entries_;
};

} // namespace korvel

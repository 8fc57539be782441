/*
 * Tests DesktopEntryApplicationNames, which maps a desktop id or window class to the Name of a
 * .desktop entry found in a list of folders. The fixture makes a user folder and a system folder
 * under a fresh /tmp folder. write() creates files along with their parent folders, and names()
 * builds a table over both folders with optional preferred languages. The cases cover localized
 * names, ids of entries in sub-folders, entries that are not applications, escapes,
 * case-insensitive matching, user entries hiding system ones, and rereading after a folder
 * changes. A separate test checks how a locale string becomes the list of languages.
 */
#include "platform/foreground/DesktopEntryApplicationNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvel::desktop_entry_application_names_test {
namespace {

namespace fs = std::filesystem;

class DesktopEntryApplicationNamesTest : public ::testing::Test {
protected:
    DesktopEntryApplicationNamesTest() {
        char pattern[] = "/tmp/korvel-desktop-entries-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, and root_ takes the resulting name.
        root_ = ::mkdtemp(pattern);
        fs::create_directories(user());
        fs::create_directories(system());
    }
    // Deletes both folder trees after each test.
    ~DesktopEntryApplicationNamesTest() override { fs::remove_all(root_); }

    fs::path user() const { return root_ / "home" / "applications"; }
    fs::path system() const { return root_ / "usr" / "applications"; }

    static void write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }

    DesktopEntryApplicationNames names(std::vector<std::string> languages = {}) {
        // The user folder comes before the system folder; the hiding test depends on this order.
        return DesktopEntryApplicationNames({user(), system()}, std::move(languages));
    }

    fs::path root_;
};

TEST_F(DesktopEntryApplicationNamesTest, NamesAnApplicationByItsDesktopIDOrWindowClass) {
    write(system() / "org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Text Editor\n"
                                                   "Name[de]=Texteditor\nExec=editor\n");
    // StartupWMClass makes the entry reachable by window class, and the Name under the action
    // group must not replace the entry's own Name.
    write(system() / "firefox-esr.desktop",
          "[Desktop Entry]\nName=Firefox ESR\nStartupWMClass=Firefox-esr\n[Desktop Action new]\nName=New Window\n");
    // An entry in the kde sub-folder gets the id kde-konsole: the sub-folder and file name joined
    // with a dash.
    write(system() / "kde" / "konsole.desktop", "[Desktop Entry]\nName=Konsole\n");
    // Type=Directory marks this as not an application, so it yields no name.
    write(system() / "settings.directory.desktop", "[Desktop Entry]\nType=Directory\nName=Settings\n");
    // The comment line and the blanks around key and value are skipped, and \s becomes a space.
    write(system() / "escaped.desktop", "# a comment\n[Desktop Entry]\n  Name = Two\\sWords  \n");
    write(system() / "Shouting.desktop", "[Desktop Entry]\nName=Shouting\n");
    // Two files differ only in case; the lookup of shouting must prefer the exact match.
    write(system() / "shouting.desktop", "[Desktop Entry]\nName=quiet\n");
    write(system() / "unnamed.desktop", "[Desktop Entry]\nExec=unnamed\n");
    // Only .desktop files count, whatever their content.
    write(system() / "notes.txt", "[Desktop Entry]\nName=Not an entry\n");

    auto table = names();
    const struct {
        const char* name;
        std::string id;
        std::optional<std::string> expected;
    } cases[] = {
        {"desktop id", "org.example.Editor", "Text Editor"},
        {"window class", "Firefox-esr", "Firefox ESR"},
        {"window class in another case", "FIREFOX-ESR", "Firefox ESR"},
        {"id of an entry in a sub-folder", "kde-konsole", "Konsole"},
        {"not an application", "settings.directory", std::nullopt},
        {"escapes and blanks around the value", "escaped", "Two Words"},
        {"an exact match before one in another case", "shouting", "quiet"},
        {"an entry without a name", "unnamed", std::nullopt},
        {"no entry", "xterm", std::nullopt},
        {"a file that is no entry", "notes", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.name(c.id), c.expected);
    }
    // de_DE has no key of its own, so the lookup falls to Name[de]; fr has none either, so it
    // falls back to the plain Name.
    EXPECT_EQ(names({"de_DE", "de"}).name("org.example.Editor"), "Texteditor");
    EXPECT_EQ(names({"fr"}).name("org.example.Editor"), "Text Editor");
}

TEST_F(DesktopEntryApplicationNamesTest, TheUsersEntriesHideTheSystemsAndNewOnesAreRead) {
    write(system() / "org.example.Editor.desktop", "[Desktop Entry]\nName=Text Editor\n");
    write(system() / "org.example.Game.desktop", "[Desktop Entry]\nName=Game\n");
    write(user() / "org.example.Editor.desktop", "[Desktop Entry]\nName=My Editor\n");
    // Hidden=true in the user folder removes the application even though the system folder still
    // has an entry for it.
    write(user() / "org.example.Game.desktop", "[Desktop Entry]\nName=Game\nHidden=true\n");
    auto table = names();
    EXPECT_EQ(table.name("org.example.Editor"), "My Editor");
    EXPECT_EQ(table.name("org.example.Game"), std::nullopt) << "a hidden entry removes the application";
    EXPECT_EQ(table.name("org.example.Player"), std::nullopt);

    write(user() / "org.example.Player.desktop", "[Desktop Entry]\nName=Player\n");
    // The folder's time moves with the new file; make sure it differs from the time read.
    fs::last_write_time(user(), fs::last_write_time(user()) + std::chrono::seconds(2));
    // The same table, built before the file existed, now finds it.
    EXPECT_EQ(table.name("org.example.Player"), "Player");
}

TEST(DesktopEntryLanguagesTest, ALocaleReadsFromTheMostSpecificKey) {
    using Languages = std::vector<std::string>;
    // The encoding is dropped, and the order runs from most to least specific: language with
    // country and modifier, with country, with modifier, then language alone.
    EXPECT_EQ(DesktopEntryApplicationNames::languagesOf("de_AT.UTF-8@euro"),
              (Languages{"de_AT@euro", "de_AT", "de@euro", "de"}));
    EXPECT_EQ(DesktopEntryApplicationNames::languagesOf("pt_BR.UTF-8"), (Languages{"pt_BR", "pt"}));
    EXPECT_EQ(DesktopEntryApplicationNames::languagesOf("sr@latin"), (Languages{"sr@latin", "sr"}));
    // The C and POSIX locales and an empty string give no languages.
    EXPECT_TRUE(DesktopEntryApplicationNames::languagesOf("C.UTF-8").empty());
    EXPECT_TRUE(DesktopEntryApplicationNames::languagesOf("POSIX").empty());
    EXPECT_TRUE(DesktopEntryApplicationNames::languagesOf("").empty());
}

} // namespace
} // namespace korvel::desktop_entry_application_names_test

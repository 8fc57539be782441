/*
 * Checks how WindowApplicationID names a window's application. resolve prefers the GTK id, then
 * the instance part of the class property, then the file name of the process's executable.
 * latin1ToUTF8 turns each Latin-1 byte into UTF-8. executablePath reads a process's exe link under
 * a proc root, which this test points at a temporary folder.
 */
#include "platform/foreground/WindowApplicationID.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace korvel::window_application_id_test {

using namespace std::string_literals;
using Properties = WindowApplicationID::Properties;

// The properties are, in order, GTK id, class (instance and class name, each ended by a NUL) and
// executable path. A property that is blank, empty, invalid UTF-8 or absent passes the choice on
// to the next one. When none is left, the result is no id at all.
TEST(WindowApplicationIDTest, TakesTheFirstPropertyThatNamesTheApplication) {
    const struct {
        const char* name;
        Properties properties;
        std::optional<std::string> expected;
    } cases[] = {
        {"GTK id first", {"org.gnome.Nautilus", "nautilus\0Nautilus\0"s, "/usr/bin/nautilus"}, "org.gnome.Nautilus"},
        {"instance part of the class",
         {std::nullopt, "Navigator\0firefox\0"s, "/usr/lib/firefox/firefox"},
         "Navigator"},
        {"executable's file name", {std::nullopt, std::nullopt, "/usr/bin/xterm"}, "xterm"},
        {"executable replaced since it started",
         {std::nullopt, std::nullopt, "/opt/app/bin/editor (deleted)"},
         "editor"},
        {"nothing names it", {}, std::nullopt},
        {"blank GTK id passes on", {"  \n", "code\0Code\0"s, std::nullopt}, "code"},
        {"terminating NUL and white space trimmed",
         {" org.example.App\0"s, std::nullopt, std::nullopt},
         "org.example.App"},
        {"empty instance passes on", {std::nullopt, "\0Class\0"s, "/usr/bin/tool"}, "tool"},
        {"class without its NULs", {std::nullopt, "xclock"s, std::nullopt}, "xclock"},
        {"non-ASCII UTF-8 kept", {std::nullopt, "caf\xc3\xa9\0Caf\xc3\xa9\0"s, std::nullopt}, "caf\xc3\xa9"},
        {"invalid UTF-8 passes on", {"org.\xff.App", "bad\xc3\0Bad\0"s, "/usr/bin/good"}, "good"},
        {"overlong encoding is not UTF-8", {"\xc0\xaf", std::nullopt, std::nullopt}, std::nullopt},
        {"path ending in a slash names nothing", {std::nullopt, std::nullopt, "/usr/bin/"}, std::nullopt},
    };
    // SCOPED_TRACE tags any failure with the case's name, so a mismatch in this shared loop still
    // shows which row failed.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(WindowApplicationID::resolve(testCase.properties), testCase.expected);
    }
}

// Byte 0xE9 becomes C3 A9 and 0xFF becomes C3 BF. ASCII bytes and the embedded NUL, kept by the
// "s" literal, pass through unchanged.
TEST(WindowApplicationIDTest, ConvertsLatin1ToUTF8) {
    EXPECT_EQ(WindowApplicationID::latin1ToUTF8("plain"), "plain");
    EXPECT_EQ(WindowApplicationID::latin1ToUTF8("caf\xe9\0x"s), "caf\xc3\xa9\0x"s);
    EXPECT_EQ(WindowApplicationID::latin1ToUTF8("\xff"), "\xc3\xbf");
}

TEST(WindowApplicationIDTest, ReadsTheExecutableOfAProcess) {
    // With only a process id the default proc root is used, so the test's own process must resolve
    // to the same target as /proc/self/exe.
    const auto own = WindowApplicationID::executablePath(::getpid());
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe").string());

    // A process that is gone, and ids that name none.
    char folder[] = "/tmp/korvel-proc-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates a fresh folder that serves as the proc
    // root. Process 42 gets an exe link, 43 has no folder at all, and 0 and -1 are ids no process
    // has.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path procRoot = folder;
    std::filesystem::create_directories(procRoot / "42");
    std::filesystem::create_symlink("/usr/bin/example", procRoot / "42" / "exe");
    // The link's own text comes back, whether or not its target exists.
    EXPECT_EQ(WindowApplicationID::executablePath(42, procRoot), "/usr/bin/example");
    EXPECT_EQ(WindowApplicationID::executablePath(43, procRoot), std::nullopt);
    EXPECT_EQ(WindowApplicationID::executablePath(0, procRoot), std::nullopt);
    EXPECT_EQ(WindowApplicationID::executablePath(-1, procRoot), std::nullopt);
    // This still runs after a failed EXPECT, since EXPECT failures do not leave the test.
    std::filesystem::remove_all(procRoot);
}

} // namespace korvel::window_application_id_test

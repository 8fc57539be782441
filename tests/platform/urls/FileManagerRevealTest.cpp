#include "platform/urls/FileManagerReveal.h"

#include "tests/platform/urls/FakeFileManager.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::file_manager_reveal_test {
namespace {

using testing::FakeFileManager;
using testing::PrivateSessionBus;

constexpr const char* noDaemon =
    "dbus-daemon is not installed (Debian package dbus-daemon); the file manager tests need a private bus";

TEST(FileManagerRevealTest, FileURLsEscapeWhatAURLWouldReadOtherwise) {
    const struct {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"plain", "/usr/bin/korvel", "file:///usr/bin/korvel"},
        {"spaces", "/opt/Korvel App/korvel", "file:///opt/Korvel%20App/korvel"},
        {"query, fragment and escape characters", "/tmp/a?b#c%d", "file:///tmp/a%3Fb%23c%25d"},
        {"non-ASCII bytes", "/home/zoë/korvel", "file:///home/zo%C3%AB/korvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileURL(c.path), c.expected);
    }
}

TEST(FileManagerRevealTest, TheFileManagerShowsTheProgramSelected) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(noDaemon);
    }
    FakeFileManager manager(bus->address());
    std::vector<std::string> openedFolders;

    const auto result = revealInFileManager(
        "/opt/Korvel App/korvel", [&](const std::string& url) { openedFolders.push_back(url); }, bus->address());

    EXPECT_EQ(result, FileManagerRevealResult::shownSelected);
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file:///opt/Korvel%20App/korvel"});
    EXPECT_TRUE(openedFolders.empty()) << "no second window besides the file manager's";
}

TEST(FileManagerRevealTest, WithoutAFileManagerTheProgramsFolderOpens) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(noDaemon);
    }
    const struct {
        const char* name;
        std::string busAddress;
    } cases[] = {
        {"none on the bus", bus->address()},
        {"no bus at all", "unix:path=/nonexistent/korvel-test-bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> openedFolders;
        const auto result = revealInFileManager(
            "/opt/Korvel App/korvel", [&](const std::string& url) { openedFolders.push_back(url); }, c.busAddress);
        EXPECT_EQ(result, FileManagerRevealResult::folderOpened);
        EXPECT_EQ(openedFolders, std::vector<std::string>{"file:///opt/Korvel%20App"});
    }
}

TEST(FileManagerRevealTest, AnUnknownPathShowsNothing) {
    std::vector<std::string> openedFolders;
    EXPECT_EQ(revealInFileManager(
                  "", [&](const std::string& url) { openedFolders.push_back(url); },
                  "unix:path=/nonexistent/korvel-test-bus"),
              FileManagerRevealResult::nothing);
    EXPECT_TRUE(openedFolders.empty());
}

} // namespace
} // namespace korvel::file_manager_reveal_test

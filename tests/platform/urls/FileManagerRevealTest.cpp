/*
 * Tests revealInFileManager and fileURL: a request either reaches a FileManager1 on a private bus,
 * which must show the program selected, or falls back to opening the program's folder through the
 * given callback, or does nothing for an empty path. Each RevealRequest owns its io_context; the
 * outcome arrives through the result callback while the test turns that loop, and FakeFileManager
 * records what the bus delivered.
 */
#include "platform/urls/FileManagerReveal.h"

#include "tests/platform/urls/FakeFileManager.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvel::file_manager_reveal_test {
namespace {

using testing::FakeFileManager;
using testing::PrivateSessionBus;

constexpr const char* noDaemon =
    "dbus-daemon is not installed (Debian package dbus-daemon); the file manager tests need a private bus";

// One request to show the program, served on a loop the test turns.
struct RevealRequest {
    asio::io_context io;
    std::vector<std::string> openedFolders;
    std::optional<FileManagerRevealResult> result;

    // The default path holds a space, so every expected URL shows its %20 encoding.
    explicit RevealRequest(const std::string& busAddress, const std::string& path = "/opt/Korvel App/korvel") {
        revealInFileManager(
            io.get_executor(), path, [this](const std::string& url) { openedFolders.push_back(url); }, busAddress,
            [this](FileManagerRevealResult outcome) { result = outcome; });
    }

    // Serves the request until it has its outcome (the loop then has nothing left to do).
    void finish() { io.run(); }
};

// Spaces, '?', '#', '%' and each non-ASCII byte are percent-encoded, while '/' stays as it is.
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

    RevealRequest request(bus->address());
    request.finish();

    EXPECT_EQ(request.result, FileManagerRevealResult::shownSelected);
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The URL sent names the program itself, escaped, not its folder.
    EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file:///opt/Korvel%20App/korvel"});
    EXPECT_TRUE(request.openedFolders.empty()) << "no second window besides the file manager's";
}

TEST(FileManagerRevealTest, ASlowFileManagerHoldsNeitherTheCallerNorOpensASecondWindow) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(noDaemon);
    }
    FakeFileManager manager(bus->address());
    manager.holdReplies();

    // The request returns at once; the call goes out as the caller's loop turns.
    RevealRequest request(bus->address());
    while (manager.calls().empty()) request.io.run_for(std::chrono::milliseconds(10));
    // Runs whatever is ready without blocking; the result must still be empty while the reply is
    // held.
    request.io.poll();
    EXPECT_EQ(request.result, std::nullopt) << "the file manager has not answered yet";
    EXPECT_TRUE(request.openedFolders.empty());

    manager.releaseReplies();
    // After the release, finish runs until the held reply has come in.
    request.finish();
    EXPECT_EQ(request.result, FileManagerRevealResult::shownSelected);
    EXPECT_TRUE(request.openedFolders.empty()) << "no second window besides the file manager's";
    EXPECT_EQ(manager.calls().size(), 1u);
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
    // A bus with no file manager and an unreachable bus both end in the fallback, which opens the
    // escaped parent folder of the program.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RevealRequest request(c.busAddress);
        request.finish();
        EXPECT_EQ(request.result, FileManagerRevealResult::folderOpened);
        EXPECT_EQ(request.openedFolders, std::vector<std::string>{"file:///opt/Korvel%20App"});
    }
}

TEST(FileManagerRevealTest, AnUnknownPathShowsNothing) {
    // With an empty path neither the file manager nor the folder fallback is used.
    RevealRequest request("unix:path=/nonexistent/korvel-test-bus", "");
    request.finish();
    EXPECT_EQ(request.result, FileManagerRevealResult::nothing);
    EXPECT_TRUE(request.openedFolders.empty());
}

} // namespace
} // namespace korvel::file_manager_reveal_test

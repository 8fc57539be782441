#include "platform/urls/XdgURLOpener.h"

#include "platform/log/CapturingLogSink.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::xdg_url_opener_test {
namespace {

// A stand-in for xdg-open that writes its argument count and arguments, one a line, into a FIFO;
// reading the FIFO waits for exactly that write.
class FakeHandler {
public:
    FakeHandler() {
        fifo_ = folder_.path() / "arguments";
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        program_ = folder_.path() / "fake-xdg-open";
        std::ofstream(program_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo_.string() << "'\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    std::string program() const { return program_.string(); }
    const std::filesystem::path& folder() const { return folder_.path(); }

    std::string readArguments() const {
        std::ifstream fifo(fifo_);
        std::ostringstream content;
        content << fifo.rdbuf();
        return content.str();
    }

private:
    testing::TemporaryFolder folder_;
    std::filesystem::path fifo_;
    std::filesystem::path program_;
};

TEST(XdgURLOpenerTest, HandsTheURLOverAsOneArgumentThatNoShellReads) {
    FakeHandler handler;
    asio::io_context context;
    XdgURLOpener opener(context.get_executor(), {}, handler.program());
    const auto marker = handler.folder() / "ran";
    const std::string url = "https://example.com/a b?q=1;touch '" + marker.string() + "'&x=$(id)`id`|cat";

    ASSERT_TRUE(opener.open(url));
    EXPECT_EQ(handler.readArguments(), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(XdgURLOpenerTest, RefusesWhatCannotBeHandedOver) {
    FakeHandler handler;
    asio::io_context context;
    XdgURLOpener missingProgram(context.get_executor(), {}, (handler.folder() / "no-such-program").string());
    EXPECT_FALSE(missingProgram.open("https://example.com"));

    // Texts the handler would read as an option: nothing is started for them, so the next URL is
    // the only one the handler writes.
    XdgURLOpener opener(context.get_executor(), {}, handler.program());
    EXPECT_FALSE(opener.open(""));
    EXPECT_FALSE(opener.open("--help"));
    ASSERT_TRUE(opener.open("https://example.com"));
    EXPECT_EQ(handler.readArguments(), "1\nhttps://example.com\n");
}

// An opener that starts and then fails (xdg-open exits 3 when no application takes the URL) is
// told as a failure, with how it ended in the log; one that succeeds says nothing.
TEST(XdgURLOpenerTest, AnOpenerThatEndsInFailureIsReportedWithItsExitStatus) {
    const struct {
        const char* name;
        const char* script;
        bool fails;
        const char* logged;
    } cases[] = {
        {"exits 0", "exit 0", false, nullptr},
        {"exits 3", "exit 3", true, "exited with status 3"},
        {"killed", "kill -TERM $$", true, "was ended by signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder folder;
        const auto program = folder.path() / "stand-in";
        std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        CapturingLogSink log;
        asio::io_context context;
        std::vector<std::string> failed;
        XdgURLOpener opener(
            context.get_executor(), [&](const std::string& url) { failed.push_back(url); }, program.string());

        ASSERT_TRUE(opener.open("https://korvel.example/faq")) << "it started";
        EXPECT_TRUE(failed.empty()) << "nothing is known before it ends";
        // Runs until the program has ended and been collected: the watch is the only work.
        context.run();

        EXPECT_EQ(failed,
                  c.fails ? std::vector<std::string>{"https://korvel.example/faq"} : std::vector<std::string>{});
        const auto lines = log.linesOf("URLOpener");
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, LogLevel::error);
            EXPECT_NE(lines[0].message.find("https://korvel.example/faq"), std::string::npos) << lines[0].message;
            EXPECT_NE(lines[0].message.find(c.logged), std::string::npos) << lines[0].message;
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

} // namespace
} // namespace korvel::xdg_url_opener_test

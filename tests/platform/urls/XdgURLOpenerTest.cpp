#include "platform/urls/XdgURLOpener.h"

#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
    XdgURLOpener opener(handler.program());
    const auto marker = handler.folder() / "ran";
    const std::string url = "https://example.com/a b?q=1;touch '" + marker.string() + "'&x=$(id)`id`|cat";

    ASSERT_TRUE(opener.open(url));
    EXPECT_EQ(handler.readArguments(), "1\n" + url + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(XdgURLOpenerTest, RefusesWhatCannotBeHandedOver) {
    FakeHandler handler;
    XdgURLOpener missingProgram((handler.folder() / "no-such-program").string());
    EXPECT_FALSE(missingProgram.open("https://example.com"));

    // Texts the handler would read as an option: nothing is started for them, so the next URL is
    // the only one the handler writes.
    XdgURLOpener opener(handler.program());
    EXPECT_FALSE(opener.open(""));
    EXPECT_FALSE(opener.open("--help"));
    ASSERT_TRUE(opener.open("https://example.com"));
    EXPECT_EQ(handler.readArguments(), "1\nhttps://example.com\n");
}

} // namespace
} // namespace korvel::xdg_url_opener_test

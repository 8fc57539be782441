#include "platform/foreground/XcbActiveWindowMonitor.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "tests/support/UnavailableUnderCI.h"
#include "tests/support/WindowManagerStandIn.h"
#include "tests/support/XvfbDisplay.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvel::xcb_active_window_monitor_test {

using testing::WindowManagerStandIn;

using namespace std::string_literals;
using Application = ActiveWindowWatching::Application;

constexpr auto xvfbTestDeadline = std::chrono::seconds(10);

class XcbActiveWindowMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = testing::XvfbDisplay::start();
        if (!display_) {
            KORVEL_UNAVAILABLE("Xvfb is not installed (Debian package xvfb)");
        }
    }

    // Runs the io_context until `done` or the deadline: the server answers on its own time.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + xvfbTestDeadline;
        while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_until(deadline);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::unique_ptr<testing::XvfbDisplay> display_;
};

TEST_F(XcbActiveWindowMonitorTest, TellsTheApplicationsOfTheActiveWindowsInOrder) {
    WindowManagerStandIn manager(display_->name());
    ASSERT_TRUE(manager.connected());
    const auto editor = manager.makeWindow();
    manager.setText(editor, "_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.Editor");
    manager.setText(editor, "WM_CLASS", "STRING", "editor\0Editor\0"s);
    const auto editorDialog = manager.makeWindow();
    manager.setText(editorDialog, "_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.Editor");
    const auto terminal = manager.makeWindow();
    manager.setText(terminal, "WM_CLASS", "STRING", "terminal\0Terminal\0"s);
    // Named by its process only: the test program itself.
    const auto bare = manager.makeWindow();
    manager.setProcessID(bare, uint32_t(::getpid()));
    const auto remote = manager.makeWindow();
    manager.setProcessID(remote, uint32_t(::getpid()));
    manager.setText(remote, "WM_CLIENT_MACHINE", "STRING", "another-machine.example");
    manager.sync();

    const auto monitor = XcbActiveWindowMonitor::connect(io_.get_executor(), display_->name());
    // No window manager has announced anything yet: unknown, not "no window".
    EXPECT_EQ(monitor->activeApplication(), std::nullopt);

    std::vector<Application> told;
    monitor->startWatching([&](const Application& application) { told.push_back(application); });
    io_.poll();
    EXPECT_TRUE(told.empty());

    // Each lookup reads the root window when the server answers it, so the test waits for a tell
    // before announcing the next application; a window of the same application, and a second
    // window named by nothing, are no change whenever they are read.
    const std::vector<std::pair<std::vector<xcb_window_t>, Application>> steps = {
        {{editor, editorDialog}, {"org.example.Editor"}},
        {{terminal}, {"terminal"}},
        {{bare}, {std::filesystem::read_symlink("/proc/self/exe").filename().string()}},
        // A process id of another machine names nothing here.
        {{remote, XCB_NONE}, {std::nullopt}},
    };
    std::vector<Application> expected;
    for (const auto& [windows, application] : steps) {
        for (const auto window : windows) manager.announceActive(window);
        expected.push_back(application);
        runUntil([&] { return told.size() >= expected.size(); });
    }
    io_.poll();
    EXPECT_EQ(told, expected);

    // Asked directly, and then not told again.
    manager.announceActive(terminal);
    EXPECT_EQ(monitor->activeApplication(), Application{"terminal"});
    io_.poll();
    EXPECT_EQ(told.size(), expected.size());

    // A window that is gone names nothing, not even "no application".
    const auto gone = manager.makeWindow();
    manager.destroyWindow(gone);
    manager.announceActive(gone);
    EXPECT_EQ(monitor->activeApplication(), std::nullopt);

    monitor->stopWatching();
    manager.announceActive(editor);
    EXPECT_EQ(monitor->activeApplication(), Application{"org.example.Editor"});
    manager.announceActive(bare);
    io_.poll();
    EXPECT_EQ(told.size(), expected.size());

    // Watching again tells the changes after it.
    monitor->startWatching([&](const Application& application) { told.push_back(application); });
    manager.announceActive(terminal);
    runUntil([&] { return told.size() > expected.size(); });
    ASSERT_EQ(told.size(), expected.size() + 1);
    EXPECT_EQ(told.back(), Application{"terminal"});
}

TEST_F(XcbActiveWindowMonitorTest, AnAnswerOlderThanADirectQuestionIsNeverToldAfterIt) {
    WindowManagerStandIn manager(display_->name());
    ASSERT_TRUE(manager.connected());
    const auto editor = manager.makeWindow();
    manager.setText(editor, "WM_CLASS", "STRING", "editor\0Editor\0"s);
    const auto terminal = manager.makeWindow();
    manager.setText(terminal, "WM_CLASS", "STRING", "terminal\0Terminal\0"s);
    const auto viewer = manager.makeWindow();
    manager.setText(viewer, "WM_CLASS", "STRING", "viewer\0Viewer\0"s);
    manager.sync();

    const auto monitor = XcbActiveWindowMonitor::connect(io_.get_executor(), display_->name());
    std::vector<Application> told;
    monitor->startWatching([&](const Application& application) { told.push_back(application); });

    // The monitor reads the announcement and asks who is active; the answer (the editor) is mostly
    // still on its way when the terminal becomes active and the monitor is asked directly.
    manager.announceActive(editor);
    manager.sync();
    io_.poll();
    manager.sync();
    manager.announceActive(terminal);
    manager.sync();
    auto expected = told;
    EXPECT_EQ(monitor->activeApplication(), Application{"terminal"});
    manager.announceActive(viewer);
    expected.push_back(Application{"viewer"});
    runUntil([&] { return !told.empty() && told.back() == Application{"viewer"}; });
    io_.poll();
    EXPECT_EQ(told, expected) << "the editor was active before the terminal";
}

TEST(XcbActiveWindowSessionDisplayTest, NoXDisplayIsUnavailableWithTheReason) {
    asio::io_context io;
    const struct {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> waylandDisplay;
        std::vector<std::string> reasonParts;
    } cases[] = {
        {"Wayland without X", std::nullopt, "wayland-0", {"Wayland", "no X display"}},
        {"no display at all", std::nullopt, std::nullopt, {"DISPLAY is not set"}},
        {"empty DISPLAY", "", std::nullopt, {"DISPLAY is not set"}},
        {"Wayland whose X server is gone", ":65533", "wayland-0", {"Wayland", "cannot connect", ":65533"}},
        {"X server gone", ":65533", std::nullopt, {"cannot connect to the X display \":65533\""}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            XcbActiveWindowMonitor::connectToSessionDisplay(io.get_executor(), testCase.display,
                                                            testCase.waylandDisplay);
            ADD_FAILURE() << "connected";
        } catch (const ActiveWindowUnavailableError& error) {
            const std::string reason = error.what();
            for (const auto& part : testCase.reasonParts) EXPECT_NE(reason.find(part), std::string::npos) << reason;
            if (!testCase.waylandDisplay) {
                EXPECT_EQ(reason.find("Wayland"), std::string::npos) << reason;
            }
        }
    }
}

} // namespace korvel::xcb_active_window_monitor_test

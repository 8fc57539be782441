/*
 * Tests the evdev pointer motion monitor against folders of input nodes that are missing, not
 * devices, unreadable, served over FUSE or created later, and against a real uinput mouse where
 * the machine allows one. Motion arrives as (x, y) pairs from the installed callback. Log lines
 * are checked through a capturing sink. Each test drives the io_context by hand, so it decides
 * when queued handlers run. The FUSE tests end early when nothing can be mounted, and the uinput
 * test skips unless /dev/uinput is writable.
 */
#include "platform/pointer/EvdevPointerMotionMonitor.h"

#include "platform/log/CapturingLogSink.h"
#include "tests/platform/files/TemporaryFolder.h"
#include "tests/platform/pointer/FuseEvdevServer.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <utility>
#include <vector>

namespace korvel::evdev_pointer_motion_monitor_test {
namespace {

using Deltas = std::vector<std::pair<double, double>>;

// True when any line logged under the ButtonActions category contains the fragment.
bool logged(const CapturingLogSink& logs, const std::string& fragment) {
    for (const auto& line : logs.linesOf("ButtonActions")) {
        if (line.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

TEST(EvdevPointerMotionMonitorTest, MissingInputFolderInstallsNothingAndSaysSo) {
    testing::TemporaryFolder folder;
    CapturingLogSink logs;
    asio::io_context context;
    EvdevPointerMotionMonitor monitor(context.get_executor(), folder.path() / "missing");

    // With no folder to watch, addMonitor returns nullptr, and the callback must never run.
    EXPECT_EQ(monitor.addMonitor([](double, double) { FAIL() << "no motion expected"; }), nullptr);
    EXPECT_TRUE(logged(logs, "No readable pointer device"));
}

TEST(EvdevPointerMotionMonitorTest, NodesThatAreNoPointerDevicesAreSkippedAndLaterOnesWatched) {
    testing::TemporaryFolder folder;
    // Plain files that open as no device. addMonitor must still hand back a handle, and a log line
    // must say that nothing readable was found.
    std::ofstream(folder.path() / "event0") << "not a device";
    std::ofstream(folder.path() / "mouse0") << "not an event node";
    CapturingLogSink logs;
    asio::io_context context;
    EvdevPointerMotionMonitor monitor(context.get_executor(), folder.path());

    Deltas deltas;
    auto installed = monitor.addMonitor([&](double x, double y) { deltas.emplace_back(x, y); });
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(logged(logs, "No readable pointer device"));

    std::ofstream(folder.path() / "event1") << "not a device either";
    // Runs whatever handlers the new file triggered; a plain file must produce no motion.
    context.poll();
    // Dropping the handle and polling again runs any handlers queued by the removal before the
    // check.
    installed.reset();
    context.poll();
    EXPECT_TRUE(deltas.empty());
}

input_event event(uint16_t type, uint16_t code, int32_t value) {
    // Zeroed first, so the timestamp fields are zero.
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// Evdev nodes served over FUSE, read by the real libevdev path.
class EvdevPointerMotionMonitorFuseTest : public ::testing::Test {
protected:
    void mount(std::vector<test::FuseEvdevServer::NodeDescription> nodes) {
        std::filesystem::create_directory(input);
        std::string whyNot;
        server = test::FuseEvdevServer::mount(input, std::move(nodes), whyNot);
        if (!server) {
            // Each test body checks server right after mount and returns when it is null.
            KORVEL_UNAVAILABLE("no FUSE here, so no served evdev node: " << whyNot);
        }
    }

    // Runs the loop while the server answers on its thread; bounded in case nothing comes.
    template <typename Predicate>
    bool runUntil(Predicate done) {
        // Ten seconds bound the whole wait. Each turn runs at most one handler or waits 50 ms,
        // then checks done() again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // run_one_for leaves the context stopped once it runs out of work, and a stopped
            // context runs nothing until restarted.
            context.restart();
            context.run_one_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // Members are destroyed in reverse order, so the server unmounts before the temporary folder
    // that holds the mount point is removed.
    testing::TemporaryFolder folder;
    std::filesystem::path input = folder.path() / "input";
    CapturingLogSink logs;
    asio::io_context context;
    std::unique_ptr<test::FuseEvdevServer> server;
    Deltas deltas;
};

TEST_F(EvdevPointerMotionMonitorFuseTest, ReadsThePointerNodesUntilTheyGoAway) {
    using Kind = test::FuseEvdevServer::Kind;
    // Only the mouse may be picked up; the keyboard node must not appear in any log line.
    mount({{"event0", Kind::mouse, "Served Mouse", 0}, {"event1", Kind::keyboard, "Served Keyboard", 0}});
    if (!server) return;
    EvdevPointerMotionMonitor monitor(context.get_executor(), input);
    auto installed = monitor.addMonitor([&](double x, double y) { deltas.emplace_back(x, y); });
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(logged(logs, "Reading pointer motion from " + (input / "event0").string() + " (Served Mouse)"));
    EXPECT_FALSE(logged(logs, "event1"));

    // Three reports: x 5 with y -3, then a button press with no motion, then x 2. That gives
    // exactly two deltas.
    server->queueEvents("event0", {event(EV_REL, REL_X, 5), event(EV_REL, REL_Y, -3), event(EV_SYN, SYN_REPORT, 0),
                                   event(EV_KEY, BTN_LEFT, 1), event(EV_SYN, SYN_REPORT, 0), event(EV_REL, REL_X, 2),
                                   event(EV_SYN, SYN_REPORT, 0)});
    ASSERT_TRUE(runUntil([&] { return deltas.size() >= 2; }));
    EXPECT_EQ(deltas, (Deltas{{5, -3}, {2, 0}}));

    // From here on, reads of event0 fail with ENODEV and poll reports hang-up. The monitor must
    // log that it stopped and report no further motion.
    server->unplug("event0");
    EXPECT_TRUE(runUntil([&] { return logged(logs, "Stopped reading pointer motion from"); }));
    EXPECT_EQ(deltas.size(), 2u);
    installed.reset();
}

TEST_F(EvdevPointerMotionMonitorFuseTest, ReadsANodeThatAppearsLater) {
    using Kind = test::FuseEvdevServer::Kind;
    mount({{"event0", Kind::mouse, "Plugged Mouse", 0}});
    if (!server) return;
    // The watched folder is a plain one, where a link to the served node appears as a plugged device's would.
    const auto watched = folder.path() / "watched";
    std::filesystem::create_directory(watched);
    EvdevPointerMotionMonitor monitor(context.get_executor(), watched);
    auto installed = monitor.addMonitor([&](double x, double y) { deltas.emplace_back(x, y); });
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(logged(logs, "No readable pointer device"));

    // The link appears in the watched folder while the monitor is running, and the monitor must
    // notice it.
    std::filesystem::create_symlink(input / "event0", watched / "event7");
    ASSERT_TRUE(runUntil([&] { return logged(logs, "Reading pointer motion from " + (watched / "event7").string()); }));
    server->queueEvents("event0", {event(EV_REL, REL_Y, 9), event(EV_SYN, SYN_REPORT, 0)});
    ASSERT_TRUE(runUntil([&] { return !deltas.empty(); }));
    EXPECT_EQ(deltas, (Deltas{{0, 9}}));
}

TEST_F(EvdevPointerMotionMonitorFuseTest, WithoutReadAccessReportsNothingAndSaysSo) {
    using Kind = test::FuseEvdevServer::Kind;
    // Both opens are refused with different errnos, and the log line counts both as denied.
    mount({{"event0", Kind::mouse, "Locked Mouse", EACCES}, {"event1", Kind::mouse, "Other Locked Mouse", EPERM}});
    if (!server) return;
    EvdevPointerMotionMonitor monitor(context.get_executor(), input);
    auto installed = monitor.addMonitor([&](double x, double y) { deltas.emplace_back(x, y); });
    EXPECT_TRUE(logged(logs, "No read access to the input event nodes under " + input.string() + " (2 denied)"));
    EXPECT_TRUE(deltas.empty());
}

// A virtual mouse through uinput; only where /dev/uinput is writable, which it is not on the
// build machines.
class UinputMouse {
public:
    // Builds a template with relative X/Y and a left button. In managed mode libevdev opens
    // /dev/uinput itself and closes it on destroy, so the template can be freed right after
    // creation.
    static std::unique_ptr<UinputMouse> make() {
        libevdev* device = libevdev_new();
        libevdev_set_name(device, "Korvel test mouse");
        libevdev_enable_event_type(device, EV_REL);
        libevdev_enable_event_code(device, EV_REL, REL_X, nullptr);
        libevdev_enable_event_code(device, EV_REL, REL_Y, nullptr);
        libevdev_enable_event_type(device, EV_KEY);
        libevdev_enable_event_code(device, EV_KEY, BTN_LEFT, nullptr);
        libevdev_uinput* uinput = nullptr;
        const int status = libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput);
        libevdev_free(device);
        if (status != 0) return nullptr;
        return std::unique_ptr<UinputMouse>(new UinputMouse(uinput));
    }
    ~UinputMouse() { libevdev_uinput_destroy(uinput_); }

    void move(int x, int y) {
        libevdev_uinput_write_event(uinput_, EV_REL, REL_X, x);
        libevdev_uinput_write_event(uinput_, EV_REL, REL_Y, y);
        // The SYN_REPORT closes a single report that holds both axes.
        libevdev_uinput_write_event(uinput_, EV_SYN, SYN_REPORT, 0);
    }

private:
    // Private, so only make() can build one, and make() checks the creation status first.
    explicit UinputMouse(libevdev_uinput* uinput) : uinput_(uinput) {}
    libevdev_uinput* uinput_;
};

TEST(EvdevPointerMotionMonitorTest, ReportsMotionOfARealDevice) {
    if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
    auto mouse = UinputMouse::make();
    if (!mouse) GTEST_SKIP() << "uinput refused to create a device";

    asio::io_context context;
    // Built without a folder argument, so the monitor scans its own default location.
    EvdevPointerMotionMonitor monitor(context.get_executor());
    Deltas deltas;
    auto installed = monitor.addMonitor([&](double x, double y) {
        deltas.emplace_back(x, y);
        // Stopping inside the callback ends run_for as soon as the first delta arrives.
        context.stop();
    });
    ASSERT_NE(installed, nullptr);
    mouse->move(12, -7);
    // Bounded by the device's own event, not by a timer of the test.
    context.run_for(std::chrono::seconds(5));
    ASSERT_FALSE(deltas.empty());
    // The first delta carries both axes because move() sends them in one report.
    EXPECT_EQ(deltas.front(), std::make_pair(12.0, -7.0));
}

} // namespace
} // namespace korvel::evdev_pointer_motion_monitor_test

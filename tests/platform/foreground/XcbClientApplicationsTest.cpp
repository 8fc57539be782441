/*
 * Checks, against a throwaway Xvfb server, that XcbClientApplications names each application among
 * the clients a window manager announces once, in the announced order. It also checks that
 * sessionApplicationIDs turns a display that is absent, empty or unreachable into an empty list,
 * where applicationIDs throws.
 */
#include "platform/foreground/XcbClientApplications.h"

#include "platform/foreground/ActiveWindowUnavailableError.h"
#include "tests/support/UnavailableUnderCI.h"
#include "tests/support/WindowManagerStandIn.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvel::xcb_client_applications_test {

using namespace std::string_literals;

TEST(XcbClientApplicationsTest, NamesEachListedClientsApplicationOnceInTheListsOrder) {
    const auto display = testing::XvfbDisplay::start();
    // Without Xvfb installed the test is reported as unavailable instead of failing.
    if (!display) {
        KORVEL_UNAVAILABLE("Xvfb is not installed (Debian package xvfb)");
    }
    testing::WindowManagerStandIn manager(display->name());
    ASSERT_TRUE(manager.connected());
    // Before any client list has been announced the result is empty, not an error.
    EXPECT_TRUE(XcbClientApplications::applicationIDs(display->name()).empty()) << "no window manager lists clients";

    const auto terminal = manager.makeWindow();
    manager.setText(terminal, "WM_CLASS", "STRING", "terminal\0Terminal\0"s);
    const auto editor = manager.makeWindow();
    manager.setText(editor, "_GTK_APPLICATION_ID", "UTF8_STRING", "org.example.Editor");
    manager.setText(editor, "WM_CLASS", "STRING", "editor\0Editor\0"s);
    const auto secondTerminal = manager.makeWindow();
    manager.setText(secondTerminal, "WM_CLASS", "STRING", "terminal\0Terminal\0"s);
    const auto bare = manager.makeWindow();
    manager.setProcessID(bare, uint32_t(::getpid()));
    const auto nameless = manager.makeWindow();
    const auto gone = manager.makeWindow();
    manager.destroyWindow(gone);
    // The list holds a second terminal window, a window with no naming property, a destroyed
    // window and a window named only by this test program's process id. Only three names can come
    // out: the repeat, the nameless window and the gone window add nothing.
    manager.announceClients({terminal, editor, secondTerminal, nameless, gone, bare});

    EXPECT_EQ(XcbClientApplications::applicationIDs(display->name()),
              (std::vector<std::string>{"terminal", "org.example.Editor",
                                        std::filesystem::read_symlink("/proc/self/exe").filename().string()}));
    // Given a reachable display name, the session variant returns the same list as applicationIDs.
    EXPECT_EQ(XcbClientApplications::sessionApplicationIDs(display->name()),
              XcbClientApplications::applicationIDs(display->name()));
}

TEST(XcbClientApplicationsTest, NoDisplayOffersNothing) {
    // No server answers on :65533 in these tests, so applicationIDs throws the unavailable error.
    EXPECT_THROW(XcbClientApplications::applicationIDs(":65533"), ActiveWindowUnavailableError);
    // The session variant gives an empty list instead of throwing, and treats an empty or absent
    // display name the same way.
    EXPECT_TRUE(XcbClientApplications::sessionApplicationIDs(":65533").empty());
    EXPECT_TRUE(XcbClientApplications::sessionApplicationIDs("").empty());
    EXPECT_TRUE(XcbClientApplications::sessionApplicationIDs(std::nullopt).empty());
}

} // namespace korvel::xcb_client_applications_test

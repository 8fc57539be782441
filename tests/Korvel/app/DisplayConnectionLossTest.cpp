/*
 * Checks isDisplayConnectionLoss against sample diagnostic lines. The X11 and Wayland "connection
 * broke" and "fatal error" messages count as a lost display. An ordinary XCB error, an unrelated
 * tray warning and an empty string do not.
 */
#include "Korvel/app/DisplayConnectionLoss.h"

#include <gtest/gtest.h>

namespace korvel::display_connection_loss_test {
namespace {

TEST(DisplayConnectionLossTest, RecognisesWhatQtsPlatformPluginsSayBeforeTheyEndTheProcess) {
    const struct {
        const char* message;
        bool lost;
    } cases[] = {
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        {"The X11 connection broke: I/O error (code 1)", true},
        {"The Wayland connection broke. Did the Wayland compositor die?", true},
        {"The Wayland connection experienced a fatal error: Protocol error", true},
        {"qt.qpa.xcb: QXcbConnection: XCB error: 3 (BadWindow)", false},
        {"QSystemTrayIcon::setVisible: No Icon set", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The trace puts the message into any failure report, so a failing row of the table names
        // itself.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(isDisplayConnectionLoss(c.message), c.lost);
    }
}

} // namespace
} // namespace korvel::display_connection_loss_test

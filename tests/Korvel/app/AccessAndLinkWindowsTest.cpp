// The device-access window and the message of a link that cannot be opened.
#include "tests/Korvel/app/QtTestApplication.h"

#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/app/LinkOpening.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "hid/UdevRule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel::access_and_link_windows_test {
namespace {

// Each test gets its own shown 640x480 host widget, which parents the device-access window so that
// window has a visible owner.
class AccessAndLinkWindowsTest : public ::testing::Test {
protected:
    // A single Qt application must exist before any widget is built, so it is made once for the
    // whole suite rather than for each test.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    AccessAndLinkWindowsTest() {
        host.resize(640, 480);
        host.show();
    }

    // Scans every top-level widget for a visible QMessageBox whose object name is
    // "linkOpenFailure" and returns the first one it finds. It returns null when there is none, so
    // a test can assert that no failure was shown as well as read one that was.
    static QMessageBox* shownLinkFailure() {
        for (auto* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->objectName() == "linkOpenFailure") return box;
        }
        return nullptr;
    }

    QWidget host;
};

// Without the source folder the window is all a user has: the commands, rule included, and a
// button that copies them as they stand.
TEST_F(AccessAndLinkWindowsTest, TheDeviceAccessWindowShowsTheCommandsAndCopiesThem) {
    // Null here ends the test at once, because every later step reads children of this dialog.
    QDialog* window = showInputMonitoringSettings(&host);
    ASSERT_NE(window, nullptr);
    // Lets the show and the layout run, so that visibility, scroll-bar ranges and width are
    // checked on the laid-out window.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Device Access");
    const auto content = UdevRuleWindowContent::deviceAccess();
    auto* text = window->findChild<QLabel*>("udevRuleText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), content.text);
    auto* commands = window->findChild<QPlainTextEdit*>("udevRuleCommands");
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->toPlainText().toStdString(), UdevRule::installCommands());
    EXPECT_TRUE(commands->isReadOnly());
    // A scroll bar's maximum is 0 only when the whole content fits in the view along that
    // direction.
    EXPECT_EQ(commands->horizontalScrollBar()->maximum(), 0) << "no line needs a sideways scroll";
    EXPECT_EQ(commands->verticalScrollBar()->maximum(), 0) << "every line shows at once";
    EXPECT_LE(window->width(), 1000) << "the rule's longest line wraps instead of widening the window";

    // The clipboard is emptied first, so the later comparison proves the click wrote the commands
    // and that no earlier content is being read.
    QApplication::clipboard()->clear();
    auto* copy = window->findChild<QAbstractButton*>("udevRuleCopyButton");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy Commands");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), UdevRule::installCommands());
    EXPECT_TRUE(testing::saveScreenshot(*window, "device-access-window"));
    window->close();
}

TEST_F(AccessAndLinkWindowsTest, ALinkThatCannotBeOpenedSaysSoInOneLine) {
    std::vector<std::string> tried;
    bool opens = true;
    // The wrapped opener records each URL it is given in `tried`, in call order, and reports
    // `opens` as its result. Both are captured by reference, so setting `opens` to false below
    // changes the outcome of the second call only.
    const auto open = openingLinksOrSaying([&](const std::string& url) {
        tried.push_back(url);
        return opens;
    });

    open("https://korvel.app");
    // The failure box is shown through the event loop, so events are processed before it is looked
    // up.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownLinkFailure(), nullptr) << "an opened link says nothing";

    opens = false;
    open("mailto:help@korvel.example");
    QCoreApplication::processEvents();
    auto* box = shownLinkFailure();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), LinkOpenFailure::message("mailto:help@korvel.example"));
    // The message must fit on one line: a newline anywhere in the text fails this check.
    EXPECT_FALSE(box->text().contains('\n'));
    EXPECT_NE(box->text().indexOf("xdg-open"), -1);
    // A non-modal box does not block the rest of the application while it is open.
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(tried, (std::vector<std::string>{"https://korvel.app", "mailto:help@korvel.example"}));
    EXPECT_TRUE(testing::saveScreenshot(*box, "link-open-failure"));
    box->close();
}

// The desktop's opener took the link and then failed (xdg-open exits 3 when no application takes
// it): the same message as when it cannot be started.
TEST_F(AccessAndLinkWindowsTest, ALinkWhoseOpenerFailsAfterStartingSaysTheSame) {
    // The process id in the folder name keeps concurrent test runs from writing the same script.
    const auto folder = std::filesystem::temp_directory_path() / ("korvel-link-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto program = folder / "xdg-open";
    // The temporary stream is destroyed at the end of this statement, so the script is written and
    // closed before its permissions are set and before it is run.
    std::ofstream(program) << "#!/bin/sh\nexit 3\n";
    // With the default replace option this sets exactly read, write and execute for the owner,
    // which makes the script runnable.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    asio::io_context context;
    // The opener is given the path of the script in place of the desktop's opener. Its exit is
    // handled on this io_context, so no outcome is known until the context runs.
    const auto open = desktopLinkOpener(context.get_executor(), program.string());

    open("https://korvel.app/faq");
    QCoreApplication::processEvents();
    EXPECT_EQ(shownLinkFailure(), nullptr) << "started: nothing is known yet";
    // Until the opener has ended and been collected.
    context.run();
    // The failure found by the context is shown through Qt, so Qt events must be processed before
    // the box can be looked up.
    QCoreApplication::processEvents();
    auto* box = shownLinkFailure();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), LinkOpenFailure::title);
    EXPECT_EQ(box->text().toStdString(), LinkOpenFailure::message("https://korvel.app/faq"));
    box->close();
    // The temporary folder and the script are removed after the box is closed.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace korvel::access_and_link_windows_test

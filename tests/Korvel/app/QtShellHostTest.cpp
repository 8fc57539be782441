#include "Korvel/app/QtShellHost.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvel::qt_shell_host_test {
namespace {

class QtShellHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    int quitRequests = 0;
    QtShellHost host{[this] { ++quitRequests; }};
};

TEST_F(QtShellHostTest, EveryShowBringsBackTheOneMainWindowRestoredIfMinimised) {
    EXPECT_EQ(host.mainWindow(), nullptr) << "made on first demand only";
    host.presentMainWindow();
    QWidget* window = host.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Korvel");
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->size(), QSize(860, 640));
    EXPECT_EQ(window->minimumSize(), QSize(860, 480)) << "the width is fixed";
    EXPECT_EQ(window->maximumSize(), QSize(860, 860));
    EXPECT_TRUE(testing::saveScreenshot(*window, "main-window-placeholder"));

    window->close();
    EXPECT_FALSE(window->isVisible());
    window->showMinimized();
    host.presentMainWindow();
    EXPECT_EQ(host.mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(QtShellHostTest, TheQuitShortcutAsksForAQuitAndQuitsNothingItself) {
    host.presentMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.mainWindow()));
    QTest::keyClick(host.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(host.mainWindow()->isVisible());
}

} // namespace
} // namespace korvel::qt_shell_host_test

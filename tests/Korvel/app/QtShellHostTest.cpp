#include "Korvel/app/QtShellHost.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include "Korvel/AppDelegate.h"
#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/QtStatusItem.h"
#include "tests/Korvel/AppDelegateTestSupport.h"

#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvel::qt_shell_host_test {
namespace {

// The host over a delegate whose application state runs on fakes.
class QtShellHostTest : public testing::AppDelegateFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    void SetUp() override {
        makeDelegate();
        host = std::make_shared<QtShellHost>(executor(), [this] { ++quitRequests; });
        host->attach(delegate);
    }

    int quitRequests = 0;
    std::shared_ptr<QtShellHost> host;
};

TEST_F(QtShellHostTest, EveryShowBringsBackTheOneMainWindowRestoredIfMinimised) {
    EXPECT_EQ(host->mainWindow(), nullptr) << "made on first demand only";
    host->presentMainWindow();
    QWidget* window = host->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Korvel");
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->size(), QSize(860, 640));
    EXPECT_EQ(window->minimumSize(), QSize(860, 480)) << "the width is fixed";
    EXPECT_EQ(window->maximumSize(), QSize(860, 860));
    EXPECT_TRUE(testing::saveScreenshot(*window, "main-window"));

    window->close();
    EXPECT_FALSE(window->isVisible());
    window->showMinimized();
    host->presentMainWindow();
    EXPECT_EQ(host->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(QtShellHostTest, FinishingTheOnboardingTurnsItsSmallWindowIntoTheLimitedMainWindow) {
    std::function<void()> finish;
    host->setOnboardingPage([&finish](std::function<void()> done) {
        finish = std::move(done);
        auto page = std::make_unique<QWidget>();
        page->setObjectName("onboarding");
        return page;
    });
    delegate->setShowOnboarding(true);
    host->presentMainWindow();
    QWidget* window = host->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(finish);
    EXPECT_EQ(window->size(), QSize(420, 440));
    EXPECT_NE(window->maximumWidth(), 860) << "no limits while the onboarding shows";

    finish();
    EXPECT_FALSE(delegate->showOnboarding());
    EXPECT_EQ(host->mainWindow(), window) << "the same window";
    EXPECT_EQ(window->minimumSize(), QSize(860, 480));
    EXPECT_EQ(window->maximumSize(), QSize(860, 860));
    EXPECT_EQ(window->width(), 860);
}

TEST_F(QtShellHostTest, TheMainWindowShowsTheGivenSectionPagesMadeOnFirstSelection) {
    int devicePagesMade = 0;
    MainWindowSectionPageFactories pages;
    pages[MainWindowSection::device] = [&devicePagesMade](QWidget* parent) {
        ++devicePagesMade;
        auto* page = new MainWindowSectionPage(parent);
        page->setObjectName("devicePage");
        return page;
    };
    host->setSectionPages(std::move(pages));
    EXPECT_EQ(devicePagesMade, 0) << "nothing is made before the window";

    host->presentMainWindow();
    ASSERT_NE(host->mainWindow(), nullptr);
    const auto* view = host->mainWindow()->findChild<KorvelMainWindow*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->currentPage(), nullptr);
    EXPECT_EQ(view->currentPage()->objectName(), "devicePage") << "the default section";
    EXPECT_EQ(devicePagesMade, 1);

    host->mainWindow()->close();
    host->presentMainWindow();
    EXPECT_EQ(devicePagesMade, 1) << "the page is kept";
}

TEST_F(QtShellHostTest, TheQuitShortcutAsksForAQuitAndQuitsNothingItself) {
    host->presentMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host->mainWindow()));
    QTest::keyClick(host->mainWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(host->mainWindow()->isVisible());
}

TEST_F(QtShellHostTest, TheStatusMenusSettingsAskForTheGeneralSectionAndItsQuitForAQuit) {
    host->configureStatusItem();
    host->configureMenuBarPopover();
    ASSERT_NE(host->statusItem(), nullptr);
    ASSERT_NE(host->popover(), nullptr);
    EXPECT_NE(delegate->menuBarPopover(), nullptr) << "a left click reaches the popover";

    // The delegate of the fixture shows its windows through the recording shell.
    host->statusItem()->action(StatusMenuAction::openSettings)->trigger();
    EXPECT_EQ(shell->count("presentMainWindow"), 1);
    EXPECT_EQ(standardDefaults->value(AppDelegate::mainWindowSelectionKey), UserDefaultsValue(std::string("general")));
    host->statusItem()->action(StatusMenuAction::quit)->trigger();
    EXPECT_EQ(quitRequests, 1);
}

} // namespace
} // namespace korvel::qt_shell_host_test

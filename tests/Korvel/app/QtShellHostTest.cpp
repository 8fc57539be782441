/*
 * Tests the Qt shell host, which owns the main window, the status item and the menu bar popover on
 * top of an app delegate whose state runs on fakes. SetUp attaches a fresh host to the fixture's
 * delegate. The tests then drive the host through presentMainWindow, onboarding pages, section
 * page factories, the status menu and desktop accessibility settings. They check window sizes,
 * that the same window is reused, and which callbacks fire. Quits are only counted through the
 * callback the host was given, and a table test covers how raw desktop settings map to
 * accessibility preferences.
 */
#include "Korvel/app/QtShellHost.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include "Korvel/app/GlassCard.h"
#include "Korvel/app/KorvelIcon.h"
#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/QtMenuBarPopover.h"
#include "Korvel/app/QtStatusItem.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/DesktopAccessibilityPreferences.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <QCoreApplication>
#include <QImage>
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
        // The quit callback only counts, so the shortcut and status menu tests can check that the
        // host asks for a quit without one happening.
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

    // Closing only hides the window: the same pointer is compared and shown again below.
    window->close();
    EXPECT_FALSE(window->isVisible());
    // showMinimized makes the window visible but minimised, so the next present must both show and
    // restore it.
    window->showMinimized();
    host->presentMainWindow();
    EXPECT_EQ(host->mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// The window the program shows is the host's own: it carries Korvel's icon for the title bar and
// the task switcher, with the onboarding and with the main view.
TEST_F(QtShellHostTest, TheShownWindowCarriesKorvelsIcon) {
    // The expected image is rendered at the same 48 pixels as the window's icon below, so the two
    // compare pixel for pixel.
    const QImage expected = korvelIcon().pixmap(48).toImage();
    ASSERT_FALSE(expected.isNull()) << "Qt reads SVG (libqt6svg6)";
    for (const bool onboarding : {true, false}) {
        SCOPED_TRACE(onboarding ? "onboarding" : "main view");
        // Each case gets its own host so it starts with no window, and releaseWidgets drops that
        // host's widgets before the next pass.
        const auto shown = std::make_shared<QtShellHost>(executor(), [] {});
        shown->attach(delegate);
        shown->setOnboardingPage([](std::function<void()>) { return std::make_unique<QWidget>(); });
        delegate->setShowOnboarding(onboarding);
        shown->presentMainWindow();
        QWidget* window = shown->mainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isWindow());
        EXPECT_EQ(window->windowIcon().pixmap(48).toImage(), expected);
        shown->releaseWidgets();
    }
}

TEST_F(QtShellHostTest, FinishingTheOnboardingTurnsItsSmallWindowIntoTheLimitedMainWindow) {
    std::function<void()> finish;
    // The page factory receives the finish callback; capturing it lets the test end the onboarding
    // when it chooses.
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

    // Finishing keeps the same window object but applies the main view's size limits and width,
    // and the delegate stops asking for onboarding.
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
    // The factory counts its calls, so the test can tell that the page is made only when first
    // selected and only once.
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

    // Closing and presenting again reuses the page, so the counter stays at one.
    host->mainWindow()->close();
    host->presentMainWindow();
    EXPECT_EQ(devicePagesMade, 1) << "the page is kept";
}

TEST_F(QtShellHostTest, TheQuitShortcutAsksForAQuitAndQuitsNothingItself) {
    host->presentMainWindow();
    // The key click only reaches the window once it is active, so the test waits for that first.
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
    // Opening settings also stores general as the main window's selection in the fixture's
    // defaults.
    EXPECT_EQ(standardDefaults->value(AppDelegate::mainWindowSelectionKey), UserDefaultsValue(std::string("general")));
    host->statusItem()->action(StatusMenuAction::quit)->trigger();
    EXPECT_EQ(quitRequests, 1);
}

TEST(DesktopAccessibilityPreferencesTest, FollowTheDesktopsSettings) {
    using Preferences = DesktopAccessibilityPreferences;
    // Each row gives the raw desktop values and the preferences expected; an absent value leaves
    // its preference at the default.
    const struct {
        const char* name;
        std::optional<bool> animations;
        std::optional<double> textScale;
        std::optional<bool> highContrast;
        Preferences expected;
    } cases[] = {
        {"the defaults", true, 1.0, false, {}},
        {"no animations", false, 1.0, false, {.reduceMotion = true}},
        {"high contrast", true, 1.0, true, {.reduceTransparency = true}},
        {"large text", true, 1.25, false, {.accessibilityTextSize = true}},
        {"slightly larger text still fits", true, 1.2, false, {}},
        {"no schemas: nothing reduced", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    // The text rows place the large-text threshold above 1.2 and at or below 1.25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Preferences::of(c.animations, c.textScale, c.highContrast), c.expected);
    }
}

// The desktop's preferences reach the popover, the main window and every glass card, those made
// later too, and follow the desktop when it changes them again.
TEST_F(QtShellHostTest, TheDesktopsAccessibilityPreferencesReachTheWidgets) {
    host->configureStatusItem();
    host->configureMenuBarPopover();
    host->presentMainWindow();
    KorvelMainWindow* mainView = nullptr;
    // Only the first child that is a main view is kept.
    for (auto* child : host->mainWindow()->findChildren<QWidget*>()) {
        if (!mainView) mainView = dynamic_cast<KorvelMainWindow*>(child);
    }
    ASSERT_NE(mainView, nullptr);
    // Both the main view and the orchestrator are put into a refreshing state, so there is
    // spinning for the preferences to turn off.
    mainView->model().setRuntimeState({true, DeviceRefreshFeedbackState::refreshing, true});
    orchestrator().setRefreshing(true, DeviceRefreshFeedbackState::refreshing);
    drain();
    QCoreApplication::processEvents();
    auto* statusArea = host->popover()->findChild<QWidget*>("statusArea");
    ASSERT_NE(statusArea, nullptr);
    // This card exists before the change, to show that cards already made are updated as well as
    // new ones.
    const GlassCard earlier;

    // Animations off, a 1.5 text scale and high contrast turn on every reduction at once, which
    // means no spinning, a status area free to grow and no transparency.
    host->setDesktopAccessibility(DesktopAccessibilityPreferences::of(false, 1.5, true));
    EXPECT_FALSE(host->popover()->content().refreshButton.isSpinning);
    EXPECT_FALSE(mainView->isRefreshArrowSpinning());
    EXPECT_EQ(statusArea->maximumHeight(), QWIDGETSIZE_MAX) << "grows with its text";
    EXPECT_TRUE(earlier.card().reduceTransparency);
    const GlassCard later;
    EXPECT_TRUE(later.card().reduceTransparency);

    // Empty preferences bring back every default, including the spinning that the refresh still
    // calls for.
    host->setDesktopAccessibility({});
    EXPECT_TRUE(host->popover()->content().refreshButton.isSpinning);
    EXPECT_TRUE(mainView->isRefreshArrowSpinning());
    EXPECT_EQ(statusArea->maximumHeight(), statusArea->minimumHeight()) << "a fixed height again";
    EXPECT_FALSE(earlier.card().reduceTransparency);
    // Refreshing is stopped and drained so no queued work from this test remains.
    orchestrator().setRefreshing(false, DeviceRefreshFeedbackState::idle);
    drain();
}

} // namespace
} // namespace korvel::qt_shell_host_test

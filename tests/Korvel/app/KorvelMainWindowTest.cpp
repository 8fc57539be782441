/*
 * Drives KorvelMainWindow through Qt's test helpers to check the sidebar, the section pages, the
 * stored selection, the refresh button, the icon and the window sizing. Each test builds its
 * window with makeWindow, which wires a MainWindowModel to the fixture's in-memory defaults and to
 * counters the test reads afterwards. refreshesStarted counts startRefresh calls, and the Tune
 * page factory counts the pages it makes and shows. Clicks and key presses go to the list's
 * viewport. The checks then read back the current row, the title label, the stored selection key
 * and the refresh button's state.
 */
#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/MainWindowSizing.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::korvel_main_window_test {
namespace {

using Feedback = DeviceRefreshFeedbackState;

// A page that counts how often the window made and showed it.
class CountingSectionPage final : public MainWindowSectionPage {
public:
    // Holds the fixture's counter by reference, so each show is counted where the test can read
    // it. The object name is what the later currentPage check looks for.
    CountingSectionPage(QWidget* parent, int& shown) : MainWindowSectionPage(parent), shown_(shown) {
        setObjectName("tunePage");
        (new QVBoxLayout(this))->addWidget(new QLabel("Tune page", this), 0, Qt::AlignTop);
    }
    // Counted once per show, so a page that is kept and shown again reads 2 while the factory
    // count stays at 1.
    void sectionShown() override { ++shown_; }

private:
    // A reference into the fixture, so this page must not outlive the fixture that owns the
    // counter.
    int& shown_;
};

class KorvelMainWindowTest : public ::testing::Test {
protected:
    // One QApplication serves the whole suite, because no widget can be created before it exists.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    std::unique_ptr<KorvelMainWindow> makeWindow(std::optional<std::string> stored, bool beta = false,
                                                 KorvelMainWindowOptions options = {}) {
        // Written before the model is built, so the window starts from it. std::nullopt leaves the
        // key unset, and the window then opens on Device.
        if (stored) defaults->set(MainWindowModel::selectionKey, *stored);
        MainWindowModel::Environment environment;
        environment.defaults = defaults;
        // The callbacks capture this, so each window must go before the fixture does. Every test
        // holds its window in a local, which is destroyed first.
        environment.startRefresh = [this] { ++refreshesStarted; };
        environment.shortVersion = "1.4.2";
        environment.isBetaChannel = beta;
        MainWindowSectionPageFactories pages;
        // Only Tune gets a page factory; every other section shows the page named
        // "placeholderPage".
        pages[MainWindowSection::tune] = [this](QWidget* parent) {
            ++tunePagesMade;
            return new CountingSectionPage(parent, tunePageShows);
        };
        return std::make_unique<KorvelMainWindow>(std::make_shared<MainWindowModel>(std::move(environment)),
                                                  std::move(pages), options);
    }

    // Collects every row, including the "Mouse" and "App" group headers, so the expected list
    // shows the grouping too.
    static std::vector<std::string> rowTexts(const QListWidget& list) {
        std::vector<std::string> texts;
        for (int index = 0; index < list.count(); ++index) texts.push_back(list.item(index)->text().toStdString());
        return texts;
    }

    static std::string title(const KorvelMainWindow& window) {
        return window.findChild<QLabel*>("pageTitle")->text().toStdString();
    }

    // Returns the first row whose text matches exactly, or nullptr when no row has that label.
    static QListWidgetItem* row(const KorvelMainWindow& window, const char* text) {
        const auto found = window.sectionList()->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }

    // Reads the key straight from the defaults, which shows whether a selection was persisted at
    // once.
    std::optional<UserDefaultsValue> stored() const { return defaults->value(MainWindowModel::selectionKey); }

    // Shared by the fixture and the model, so a value the test writes here is the one the window
    // reloads.
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    int refreshesStarted = 0;
    int tunePagesMade = 0;
    int tunePageShows = 0;
};

TEST_F(KorvelMainWindowTest, TheSidebarSelectsTheSectionAndItsPage) {
    const auto window = makeWindow(std::nullopt);
    window->show();
    QListWidget* list = window->sectionList();
    EXPECT_EQ(rowTexts(*list),
              (std::vector<std::string>{"Mouse", "Device", "Tune", "Buttons", "Profiles", "App", "General", "About"}));
    EXPECT_EQ(list->currentItem(), row(*window, "Device"));
    EXPECT_EQ(title(*window), "Device");
    EXPECT_EQ(window->windowTitle(), "Korvel");
    EXPECT_FALSE(row(*window, "Mouse")->flags() & Qt::ItemIsSelectable) << "group headers are not rows";
    EXPECT_EQ(row(*window, "Buttons")->data(Qt::AccessibleDescriptionRole).toString(), "Open Buttons section");
    // The count starts at 1 because showing the window triggers one refresh.
    EXPECT_EQ(refreshesStarted, 1) << "each appearance starts a refresh";

    // Each row gives the expected stored value and whether the refresh button shows. Tune appears
    // twice, to check that its page is kept rather than built again.
    const struct {
        const char* row;
        const char* raw;
        bool refreshButton;
    } cases[] = {
        {"Tune", "tune", true},     {"Profiles", "profiles", false}, {"General", "general", false},
        {"About", "about", false},  {"Buttons", "buttons", true},    {"Tune", "tune", true},
        {"Device", "device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        QListWidgetItem* item = row(*window, c.row);
        // Clicks the centre of the item's rectangle, in viewport coordinates, because the list
        // takes its mouse input through the viewport.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        EXPECT_EQ(list->currentItem(), item);
        EXPECT_EQ(stored(), UserDefaultsValue(std::string(c.raw))) << "stored at once";
        EXPECT_EQ(title(*window), c.row);
        EXPECT_EQ(window->showsRefreshButton(), c.refreshButton);
    }
    EXPECT_EQ(tunePagesMade, 1) << "a page is made once and kept";
    EXPECT_EQ(tunePageShows, 2);

    // The keyboard moves over the headers: Down from Profiles lands on General.
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(*window, "Profiles")).center());
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentItem(), row(*window, "General"));
    EXPECT_EQ(stored(), UserDefaultsValue(std::string("general")));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(*window, "Tune")).center());
    EXPECT_EQ(window->currentPage()->objectName(), "tunePage");
    // Lets pending layout and paint events run so the screenshot shows the finished page.
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::saveScreenshot(*window, "main-window-tune"));
}

// The refresh button shows on some pages only; the sidebar beside them stays where it is.
TEST_F(KorvelMainWindowTest, TheSidebarStaysInPlaceOnEveryPage) {
    const auto window = makeWindow(std::nullopt);
    window->show();
    QListWidget* list = window->sectionList();
    // Left, top, width and height in the window.
    const auto sidebarPlace = [&] {
        // Maps the list's origin into window coordinates, so a shift in any enclosing layout also
        // counts as a move.
        const QPoint at = list->mapTo(window.get(), QPoint(0, 0));
        return std::vector<int>{at.x(), at.y(), list->width(), list->height()};
    };
    QCoreApplication::processEvents();
    // Device is the baseline, and the loop ends on Device to check that returning restores the
    // same place.
    const auto onDevice = sidebarPlace();
    for (const char* section : {"Tune", "Buttons", "Profiles", "General", "About", "Device"}) {
        SCOPED_TRACE(section);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(*window, section)).center());
        QCoreApplication::processEvents();
        // The message prints the button's state, so a failure shows which kind of page moved the
        // sidebar.
        EXPECT_EQ(sidebarPlace(), onDevice) << "refresh button shown: " << window->showsRefreshButton();
    }
}

// The taskbar shows Korvel's own icon, drawn from the packaged art at every size it asks for.
TEST_F(KorvelMainWindowTest, TheWindowCarriesKorvelsIcon) {
    const auto window = makeWindow(std::nullopt);
    const QIcon icon = window->windowIcon();
    ASSERT_FALSE(icon.isNull()) << "Qt reads SVG (libqt6svg6)";
    for (const int size : {16, 48, 256}) {
        SCOPED_TRACE(size);
        // Asks the icon for each size; the exact-size assertion means the art is rendered at that
        // size, not merely padded.
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // For 48 px the two samples are (0,0), which must be transparent, and (24,36), which must
        // be opaque.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corner is clear";
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size * 3 / 4)), 255) << "the mouse's body is drawn";
    }
    QLabel shown;
    shown.setPixmap(icon.pixmap(128));
    EXPECT_TRUE(testing::saveScreenshot(shown, "main-window-icon"));
}

TEST_F(KorvelMainWindowTest, TheStoredSelectionIsRestoredAndAnUnknownOneKeptInPlace) {
    const struct {
        const char* stored;
        const char* row;
        bool refreshButton;
    } cases[] = {
        {"about", "About", false},
        {"buttons", "Buttons", true},
        {"bogus", "Device", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto window = makeWindow(std::string(c.stored));
        window->show();
        EXPECT_EQ(window->sectionList()->currentItem(), row(*window, c.row));
        EXPECT_EQ(title(*window), c.row);
        EXPECT_EQ(window->showsRefreshButton(), c.refreshButton);
        // Every case lands on a section without a factory, so each one shows the placeholder page.
        EXPECT_EQ(window->currentPage()->objectName(), "placeholderPage");
        // "bogus" falls back to Device on screen, yet the stored value is left as it was.
        EXPECT_EQ(stored(), UserDefaultsValue(std::string(c.stored)));
    }

    // The status menu's settings command writes "general" before it brings the window back.
    const auto window = makeWindow(std::string("tune"));
    window->show();
    defaults->set(MainWindowModel::selectionKey, std::string("general"));
    // The window re-reads the key only when asked; without this call it would stay on Tune.
    window->reloadSelection();
    EXPECT_EQ(window->sectionList()->currentItem(), row(*window, "General"));
    EXPECT_EQ(title(*window), "General");
    EXPECT_FALSE(window->showsRefreshButton());

    // A closed window shows the stored section when it comes back.
    window->close();
    defaults->set(MainWindowModel::selectionKey, std::string("profiles"));
    // Showing a closed window again reads the key anew, so the value written in between is the one
    // that appears.
    window->show();
    EXPECT_EQ(window->sectionList()->currentItem(), row(*window, "Profiles"));
}

TEST_F(KorvelMainWindowTest, TheRefreshButtonIsDisabledWhileRefreshing) {
    // true selects the beta channel, which is what makes the betaBadge visible further down.
    const auto window = makeWindow(std::nullopt, true);
    window->show();
    QToolButton* button = window->refreshButton();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Refresh device state");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(refreshesStarted, 2) << "the appearance's and the press's";

    // While the feedback is refreshing the button is disabled, so the next click leaves the count
    // at 2.
    window->model().setRuntimeState({true, Feedback::refreshing, true});
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Refreshing device state");
    EXPECT_EQ(button->accessibleName(), "Refreshing device state");
    EXPECT_TRUE(window->isRefreshArrowSpinning());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(refreshesStarted, 2);
    EXPECT_EQ(window->findChild<QLabel*>("monitoringText")->text(), "Monitoring");
    EXPECT_EQ(window->findChild<QWidget*>("statusFooter")->accessibleName(), "Device monitoring active, v1.4.2");
    EXPECT_TRUE(window->findChild<QLabel*>("betaBadge")->isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::saveScreenshot(*window, "main-window-refreshing"));

    // A timed-out refresh enables the button again and stops the spinning arrow.
    window->model().setRuntimeState({false, Feedback::timedOut, false});
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Device refresh timed out");
    EXPECT_FALSE(window->isRefreshArrowSpinning());
    EXPECT_EQ(window->findChild<QLabel*>("monitoringText")->text(), "Unavailable");
    EXPECT_EQ(window->findChild<QLabel*>("versionText")->text(), "v1.4.2");

    // reduceMotion keeps the arrow still even while refreshing. This window is not on the beta
    // channel, so its badge stays hidden.
    const auto calm = makeWindow(std::nullopt, false, {.reduceMotion = true});
    calm->show();
    calm->model().setRuntimeState({true, Feedback::refreshing, true});
    EXPECT_FALSE(calm->refreshButton()->isEnabled());
    EXPECT_FALSE(calm->isRefreshArrowSpinning());
    EXPECT_FALSE(calm->findChild<QLabel*>("betaBadge")->isVisible());
}

TEST_F(KorvelMainWindowTest, FittingKeepsTheTopLeftCornerInsideTheScreen) {
    const auto window = makeWindow(std::nullopt);
    window->setGeometry(300, 200, 420, 440);
    window->show();
    // The limits fix the width at 860 and let the height range from 480 to 860.
    applyMainWindowLimits(*window);
    EXPECT_EQ(window->minimumSize(), QSize(860, 480));
    EXPECT_EQ(window->maximumSize(), QSize(860, 860));

    // Placement is the frame's (decorations included); the size asked for is the content's.
    const int frameLeft = window->frameGeometry().left();
    // The area is 1280x600 starting at y=24. The height is clamped to 600, and the frame's top
    // moves from 200 to 24 so the window fits.
    fitWindowToScreen(*window, QRect(0, 24, 1280, 600));
    EXPECT_EQ(window->size(), QSize(860, 600)) << "at most the area's height";
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(frameLeft, 24)) << "pushed down to the area's top";

    // In a larger area the content comes back at 860x640, and the corner left by the previous fit
    // is kept.
    fitWindowToScreen(*window, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(window->size(), QSize(860, 640));
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(frameLeft, 24)) << "the top-left corner stays";

    window->move(1500, 700);
    // The window at (1500,700) would overflow, so it is pushed back until its right and bottom
    // edges meet the area's. QRect's right() and bottom() are inclusive, hence the +1.
    fitWindowToScreen(*window, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(window->frameGeometry().right() + 1, 1920);
    EXPECT_EQ(window->frameGeometry().bottom() + 1, 1080);

    const QPoint corner = window->frameGeometry().topLeft();
    // Without a screen the requested 860x700 is applied as given, and the window stays where it
    // is.
    fitWindowToScreen(*window, std::nullopt, QSize(860, 700));
    EXPECT_EQ(window->size(), QSize(860, 700));
    EXPECT_EQ(window->frameGeometry().topLeft(), corner) << "no screen: not moved";
}

} // namespace
} // namespace korvel::korvel_main_window_test

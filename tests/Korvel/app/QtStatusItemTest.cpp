/*
 * Tests the tray status item that QtStatusItem builds over an app delegate. SetUp replaces the
 * delegate's callbacks with stubs that count calls into fixture fields, and marks the simulated
 * device as connected with a name and 85% battery. makeItem wires the item's settings and quit
 * actions to two more counters. The tests then check the menu entries and where each one leads,
 * how tray clicks are routed, the title, tooltip and accessibility texts under each display mode,
 * that glyph and icon are rebuilt only when their inputs change, and tray visibility. Pictures are
 * saved for a person to look at.
 */
#include "Korvel/app/QtStatusItem.h"
#include "Korvel/shell/MenuBarPopoverControlling.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_status_item_test {

using namespace korvel::testing;

namespace {

// A popover that only records its state: toggle flips the flag and close clears it. After one
// Trigger, `shown` being true proves one toggle; staying true after the Context activation proves
// it was neither toggled again nor closed.
class QtStatusItemTestPopover final : public MenuBarPopoverControlling {
public:
    bool isShown() const override { return shown; }
    void toggle() override { shown = !shown; }
    void close() override { shown = false; }
    bool shown = false;
};

class QtStatusItemTest : public AppDelegateFixture {
protected:
    static void SetUpTestSuite() { ensureQtApplication(); }

    // Every stub writes into a fixture field so that tests can count calls. The device values set
    // here give the " 85%" title and the "battery:85" image key that the tests expect.
    void SetUp() override {
        makeDelegate();
        delegate->openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        delegate->makeIssueReportURL = [] { return std::string("mailto:report"); };
        delegate->revealRunningApplication = [this] { ++reveals; };
        device().setIsConnected(true);
        device().setDeviceName(std::string("MX Master 3S"));
        device().setBatteryPercent(85);
    }

    // The first Actions lambda counts settings openings and the second counts quits.
    // MenuEntriesAndTheirActions relies on this order when it matches each action to its counter.
    std::unique_ptr<QtStatusItem> makeItem() {
        return std::make_unique<QtStatusItem>(delegate,
                                              QtStatusItem::Actions{[this] { ++settingsOpened; }, [this] { ++quits; }});
    }

    // The icon on the window background, as a panel would show it.
    static bool saveIcon(const QtStatusItem& item, const std::string& name) {
        // The label is a local that is never shown; saveScreenshot grabs it directly, and
        // auto-fill paints the window background behind the pixmap's transparent pixels.
        QLabel label;
        label.setPixmap(item.iconPixmap());
        label.setAutoFillBackground(true);
        return saveScreenshot(label, name);
    }

    // Counters and the list of opened URLs, all filled by the stubs from SetUp and makeItem.
    std::vector<std::string> openedURLs;
    int reveals = 0;
    int settingsOpened = 0;
    int quits = 0;
};

} // namespace

TEST_F(QtStatusItemTest, MenuEntriesAndTheirActions) {
    const auto item = makeItem();
    const auto actions = item->menu().actions();
    std::vector<std::string> titles;
    // Separators become "---" so that the expected list also pins where the separator sits:
    // between the file-manager entry and Quit.
    for (const auto* action : actions) titles.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Settings\u2026", "Download Latest Version\u2026", "Email Diagnostics\u2026",
                                        "Show Korvel in File Manager", "---", "Quit Korvel"}));
    EXPECT_EQ(item->action(StatusMenuAction::openSettings)->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(item->action(StatusMenuAction::quit)->shortcut(), QKeySequence("Ctrl+Q"));
    // Only openSettings and quit carry shortcuts; the report entry has none.
    EXPECT_TRUE(item->action(StatusMenuAction::reportIssue)->shortcut().isEmpty());
    // Compared by address: the tray's context menu is the very same QMenu object, not a copy.
    EXPECT_EQ(item->trayIcon().contextMenu(), &item->menu());

    item->action(StatusMenuAction::openSettings)->trigger();
    EXPECT_EQ(settingsOpened, 1);
    item->action(StatusMenuAction::reportIssue)->trigger();
    EXPECT_EQ(openedURLs, (std::vector<std::string>{"mailto:report"}));
    item->action(StatusMenuAction::showRunningAppInFileManager)->trigger();
    EXPECT_EQ(reveals, 1);
    item->action(StatusMenuAction::quit)->trigger();
    EXPECT_EQ(quits, 1);
    // Without an update service the download entry does nothing, and nothing else ran twice.
    item->action(StatusMenuAction::openLatestDownload)->trigger();
    EXPECT_EQ(openedURLs.size(), 1u);
    // Each of the three counters was checked at 1 earlier, so a sum of 3 after the download
    // trigger shows that none of them ran again.
    EXPECT_EQ(settingsOpened + reveals + quits, 3);

    // adjustSize gives the menu the size of its entries, because it is grabbed without ever being
    // shown.
    item->menu().adjustSize();
    EXPECT_TRUE(saveScreenshot(item->menu(), "status-menu"));
}

TEST_F(QtStatusItemTest, LeftClickReachesTheDelegate) {
    const auto item = makeItem();
    auto popover = std::make_shared<QtStatusItemTestPopover>();
    delegate->setMenuBarPopover(popover);
    // The signal is emitted directly, standing in for a click on the tray icon.
    Q_EMIT item->trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(popover->shown);
    EXPECT_TRUE(delegate->didCaptureMenuBarOpened());
    // The context menu is Qt's own: it neither toggles the popover nor opens the window.
    Q_EMIT item->trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(popover->shown);
    // Neither activation led to presentMainWindow on the shell.
    EXPECT_EQ(shell->count("presentMainWindow"), 0);
}

TEST_F(QtStatusItemTest, TextsFollowTheDeviceAndTheDisplayMode) {
    const auto item = makeItem();
    // The title has a leading space. The tooltip puts the title and the accessibility text on two
    // lines.
    EXPECT_EQ(item->title().toStdString(), " 85%");
    EXPECT_EQ(item->accessibilityText().toStdString(), "Battery 85 percent");
    EXPECT_EQ(item->trayIcon().toolTip().toStdString(), "Korvel: 85%\nBattery 85 percent");

    // The mode change shows in the texts only after refresh is called.
    state->settings()->setMenuBarDisplay(MenuBarDisplayMode::deviceName);
    item->refresh();
    EXPECT_EQ(item->trayIcon().toolTip().toStdString(), "Korvel: MX Master 3S\nDevice MX Master 3S");
    // A static label that stays the same whatever the device state or the mode.
    EXPECT_EQ(QtStatusItem::accessibilityLabel().toStdString(), "Korvel \u2014 Logitech mouse status");
}

TEST_F(QtStatusItemTest, GlyphAndIconAreRebuiltOnlyOnChange) {
    const auto item = makeItem();
    // Building the item draws each picture once and hands the delegate an image key derived from
    // the battery level.
    EXPECT_EQ(item->glyphBuilds(), 1);
    EXPECT_EQ(item->iconBuilds(), 1);
    EXPECT_EQ(delegate->statusItemImageKey(), "battery:85");

    // With nothing changed, two refreshes rebuild nothing.
    item->refresh();
    item->refresh();
    EXPECT_EQ(item->glyphBuilds(), 1);
    EXPECT_EQ(item->iconBuilds(), 1);

    // Another title over the same glyph: the icon only.
    state->settings()->setMenuBarDisplay(MenuBarDisplayMode::dpi);
    // The dpi mode changes the title but not the glyph, so only the icon count rises, from 1 to 2.
    item->refresh();
    EXPECT_EQ(item->glyphBuilds(), 1);
    EXPECT_EQ(item->iconBuilds(), 2);

    // A second item over the same delegate draws its own glyph.
    EXPECT_EQ(makeItem()->glyphBuilds(), 1);

    // With no battery reading, the key falls back to "mouse" and the glyph is drawn again, taking
    // its count to 2.
    device().setBatteryPercent(std::nullopt);
    item->refresh();
    EXPECT_EQ(item->glyphBuilds(), 2);
    EXPECT_EQ(delegate->statusItemImageKey(), "mouse");
    EXPECT_FALSE(item->iconPixmap().isNull());
    EXPECT_TRUE(saveIcon(*item, "status-item-mouse"));
}

TEST_F(QtStatusItemTest, IconsAtSeveralLevels) {
    const auto item = makeItem();
    // Empty, half and full levels. Each refresh must still yield a 64×64 icon.
    for (const int level : {0, 50, 100}) {
        device().setBatteryPercent(level);
        item->refresh();
        EXPECT_EQ(item->iconPixmap().size(), QSize(64, 64));
        EXPECT_TRUE(saveIcon(*item, "status-item-battery-" + std::to_string(level)));
    }
    // A title too wide for the icon leaves it out; the tooltip still has it.
    state->settings()->setMenuBarDisplay(MenuBarDisplayMode::deviceName);
    // This name is too long to fit in the icon.
    device().setDeviceName(std::string("A very long mouse name"));
    item->refresh();
    EXPECT_TRUE(item->trayIcon().toolTip().contains("A very long mouse name"));
    EXPECT_TRUE(saveIcon(*item, "status-item-long-name"));
}

TEST_F(QtStatusItemTest, VisibilityFollowsTheSetting) {
    // The setting is off before the item exists, so the item starts hidden. The test then calls
    // applyVisibility to pick up the change.
    state->settings()->setShowMenuBarItem(false);
    const auto item = makeItem();
    EXPECT_FALSE(item->trayIcon().isVisible());
    state->settings()->setShowMenuBarItem(true);
    item->applyVisibility();
    EXPECT_TRUE(item->trayIcon().isVisible());
}

} // namespace korvel::qt_status_item_test

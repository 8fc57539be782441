/*
 * Tests the Qt general preferences page by building it on a fixture's app state, with stubbed
 * desktop services, and then reading its widgets by object name. Each service stub appends a short
 * tag to desktopCalls, so one test can check the exact order in which the buttons and menu reach
 * the desktop. Before calling showPage, a test adjusts the fixture's `system` doubles or the
 * `inputMonitoring` and `ruleInstalled` fields. showPage builds the page inside a laid-out window,
 * shows it, calls sectionShown and settles. After a click or an emitted signal, a test calls
 * settle again before it reads settings, texts, visibility or accessibility values.
 */
#include "Korvel/app/QtGeneralPreferencesView.h"

#include "Korvel/app/MainWindowPages.h"
#include "Korvel/app/SectionCard.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_general_preferences_view_test {
namespace {

using InputMonitoring = HIDPermissions::InputMonitoringState;

// Returns the text of every QLabel under root that has this object name, in findChildren order.
// The expected vectors in the tests therefore also fix the order in which the page creates those
// labels.
std::vector<QString> generalLabelTexts(QWidget& root, const QString& objectName) {
    std::vector<QString> texts;
    for (auto* label : root.findChildren<QLabel*>(objectName)) texts.push_back(label->text());
    return texts;
}

// Reads the combo's entries by index from 0 to count()-1, so the order matches what the user sees.
std::vector<QString> generalComboItems(QComboBox* combo) {
    std::vector<QString> items;
    for (int index = 0; index < combo->count(); ++index) items.push_back(combo->itemText(index));
    return items;
}

// state, system, clock, makeState and drain come from testing::AppStateFixture. The fields below
// hold the per-test inputs for the stubbed services and the window that hosts the page.
class QtGeneralPreferencesViewTest : public testing::AppStateFixture {
protected:
    // Widgets need an application object, so one is ensured once for the suite, before any fixture
    // builds a QWidget.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    QtGeneralPreferencesViewTest() {
        makeState();
        // The stubs read inputMonitoring and ruleInstalled when they are called, not when they are
        // made. A test can change these fields after showPage, and the next refresh sees the new
        // values.
        services.inputMonitoringState = [this] { return inputMonitoring; };
        services.udevRuleInstalled = [this] { return ruleInstalled; };
        // Records the request and reports that it was not granted, so the permission row keeps its
        // current state.
        services.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.push_back("open input monitoring"); };
        services.showInFileManager = [this] { desktopCalls.push_back("reveal"); };
        // A fixed path makes the "Copy Program Path" action log exactly "copy /usr/bin/korvel".
        services.applicationPath = [] { return std::string("/usr/bin/korvel"); };
        services.openURL = [this](const std::string& url) { desktopCalls.push_back("open " + url); };
        services.copyToPasteboard = [this](const std::string& text) {
            desktopCalls.push_back("copy " + text);
            return true;
        };
        window.setAutoFillBackground(true);
        // The layout takes the window as its parent, so the window owns it; showPage adds the page
        // to it.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(28, 18, 28, 24);
    }

    // Deletes the page before the window's own destructor runs; deleting nullptr does nothing when
    // a test never called showPage.
    ~QtGeneralPreferencesViewTest() override { delete page; }

    // The page is built lazily, so each test can first set failures, trust or permission states.
    // The order is: add to the layout, give the window a fixed size for screenshots, show it, tell
    // the page its section is visible, then settle.
    QtGeneralPreferencesView& showPage() {
        page = new QtGeneralPreferencesView(PageEnvironment{state, services, &clock}, &window);
        window.layout()->addWidget(page);
        window.resize(640, 1040);
        window.show();
        page->sectionShown();
        settle();
        return *page;
    }

    // Lets the page's tasks and its coalesced redraw run.
    void settle() {
        // drain runs the fixture's queued tasks first. The second processEvents pass picks up
        // events posted during the first, such as a redraw scheduled by a task.
        drain();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Searches the whole page tree by object name and returns nullptr if nothing matches. It needs
    // showPage to have set page.
    template <typename Widget = QWidget>
    Widget* child(const char* objectName) {
        return page->findChild<Widget*>(QString::fromLatin1(objectName));
    }

    // Defaults of denied and not installed are why both status chips read "not enabled" unless a
    // test changes them.
    InputMonitoring inputMonitoring = InputMonitoring::denied;
    bool ruleInstalled = false;
    std::vector<std::string> desktopCalls;
    PageSystemServices services;
    QWidget window;
    QtGeneralPreferencesView* page = nullptr;
};

TEST_F(QtGeneralPreferencesViewTest, ShowsTheThreeCardsWithTheirTextsStatesAndAccessibleNames) {
    // The untrusted state makes the second row, Input access, show "not enabled". That row's Open
    // Settings button goes to system->trust rather than to the desktop stubs.
    system->trust->trusted = false;
    auto& general = showPage();

    EXPECT_EQ(generalLabelTexts(general, "sectionCardTitle"),
              (std::vector<QString>{"PERMISSIONS", "PRIVACY & DIAGNOSTICS", "SETTINGS"}));
    EXPECT_EQ(generalLabelTexts(general, "permissionTitle"), (std::vector<QString>{"Device access", "Input access"}));
    EXPECT_EQ(generalLabelTexts(general, "permissionStatusChip"), (std::vector<QString>{"not enabled", "not enabled"}));
    EXPECT_EQ(generalLabelTexts(general, "permissionRequirement"),
              (std::vector<QString>{"Required for device controls.", "Required for remapped button actions."}));
    std::vector<QString> openNames;
    // Both rows' buttons share one object name; only their accessible names tell them apart.
    for (auto* button : general.findChildren<QPushButton*>("permissionOpenSettings")) {
        EXPECT_EQ(button->text(), "Open Settings");
        EXPECT_EQ(button->accessibleDescription(), "Shows the udev rule that grants it");
        openNames.push_back(button->accessibleName());
    }
    EXPECT_EQ(openNames, (std::vector<QString>{"Open Device Access Settings", "Open Input Access Settings"}));

    const auto menus = general.findChildren<QToolButton*>("permissionMoreActions");
    ASSERT_EQ(menus.size(), 1u) << "only the Input Monitoring row has more actions";
    EXPECT_EQ(menus[0]->accessibleName(), "Permission actions");
    EXPECT_EQ(menus[0]->toolTip(), "More actions");
    std::vector<QString> items;
    for (auto* action : menus[0]->menu()->actions()) items.push_back(action->text());
    EXPECT_EQ(items, (std::vector<QString>{"Show Program in File Manager", "Copy Program Path", "Show udev Rule"}));

    EXPECT_EQ(generalLabelTexts(general, "generalSectionHeader"),
              (std::vector<QString>{"STARTUP", "REFRESH", "BATTERY", "APPEARANCE"}));
    std::vector<QString> switches;
    // With no name given, every QCheckBox is collected: the two privacy switches, then the four
    // settings switches.
    for (auto* toggle : general.findChildren<QCheckBox*>()) {
        EXPECT_TRUE(toggle->text().isEmpty()) << "a switch's own label is hidden";
        switches.push_back(toggle->accessibleName());
    }
    EXPECT_EQ(switches, (std::vector<QString>{"Share anonymous usage analytics",
                                              "Send crash and performance diagnostics", "Launch at login",
                                              "Low battery notifications", "Show taskbar entry", "Show tray icon"}));
    // Launch at login starts off, so the login-items button and the notifications hint stay
    // hidden.
    EXPECT_EQ(child<QLabel>("launchAtLoginStatus")->text(), "Korvel does not start automatically.");
    EXPECT_TRUE(child("openLoginItemsButton")->isHidden());
    EXPECT_TRUE(child("notificationsHintLine")->isHidden());

    auto* refresh = child<QComboBox>("refreshPicker");
    EXPECT_EQ(refresh->accessibleName(), "Auto-refresh");
    EXPECT_EQ(generalComboItems(refresh),
              (std::vector<QString>{"Off", "5 seconds", "1 minute", "5 minutes", "15 minutes"}));
    // The default refresh interval is the second entry, 5 seconds.
    EXPECT_EQ(refresh->currentText(), "5 seconds");
    auto* display = child<QComboBox>("menuBarDisplayPicker");
    EXPECT_EQ(display->accessibleName(), "Tray icon shows");
    EXPECT_EQ(generalComboItems(display),
              (std::vector<QString>{"Battery %", "Device name", "DPI", "Polling rate", "Icon only"}));
    EXPECT_TRUE(display->isEnabled());

    EXPECT_EQ(child<QLabel>("lowBatteryValue")->text(), "20%");
    // The stepper is checked through its accessibility interface: a SpinBox role whose value text
    // matches the visible "20%".
    auto* stepper = QAccessible::queryAccessibleInterface(child("lowBatteryStepper"));
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->role(), QAccessible::SpinBox);
    EXPECT_EQ(stepper->text(QAccessible::Name), "Low battery alert");
    EXPECT_EQ(stepper->text(QAccessible::Value), "20%");

    EXPECT_TRUE(testing::saveScreenshot(window, "general-page"));
}

TEST_F(QtGeneralPreferencesViewTest, ChoicesGoToTheSettingsAndThePageRedraws) {
    // Notification permission is denied once requested, so enabling low-battery notifications
    // below must show the hint line.
    system->notificationAuthority->afterRequest = NotificationAuthorization::denied;
    showPage();
    auto& settings = *state->settings();

    // One increment moves the threshold from 20 to 25, a step of 5.
    child<QAbstractButton>("stepperIncrement")->click();
    // QComboBox emits activated only for user picks; emitting it directly stands in for that.
    // Index 2 is "1 minute", so the setting becomes 60 seconds.
    Q_EMIT child<QComboBox>("refreshPicker")->activated(2);
    child<QAbstractButton>("lowBatteryNotificationsSwitch")->click();
    // Turning the tray icon off disables the tray display picker. It also locks the taskbar
    // switch, so the app keeps at least one visible presence.
    child<QAbstractButton>("menuBarItemSwitch")->click();
    settle();
    EXPECT_EQ(settings.lowBatteryThreshold(), 25);
    EXPECT_EQ(child<QLabel>("lowBatteryValue")->text(), "25%");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child("lowBatteryStepper"))->text(QAccessible::Value), "25%");
    EXPECT_EQ(settings.refreshIntervalSeconds(), 60);
    EXPECT_TRUE(settings.lowBatteryNotificationsEnabled());
    EXPECT_FALSE(child("notificationsHintLine")->isHidden()) << "notifications were denied";
    EXPECT_FALSE(settings.showMenuBarItem());
    EXPECT_FALSE(child("menuBarDisplayRow")->isEnabled());
    EXPECT_FALSE(child("dockIconSwitch")->isEnabled()) << "the Dock icon is the last presence";
    EXPECT_TRUE(testing::saveScreenshot(window, "general-page-menu-bar-item-off"));

    // The assistive technologies' actions step as the buttons do; at 50 the increment is off.
    auto* stepper = QAccessible::queryAccessibleInterface(child("lowBatteryStepper"));
    // Starting from 25, five increases reach 50 and the sixth is clamped. The increment button is
    // then disabled.
    for (int step = 0; step < 6; ++step)
        stepper->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    settle();
    EXPECT_EQ(settings.lowBatteryThreshold(), 50);
    EXPECT_FALSE(child("stepperIncrement")->isEnabled());

    // Turning notifications back off hides the hint again, even though permission is still denied.
    child<QAbstractButton>("lowBatteryNotificationsSwitch")->click();
    settle();
    EXPECT_TRUE(child("notificationsHintLine")->isHidden());
}

TEST_F(QtGeneralPreferencesViewTest, AFailedLaunchAtLoginChangeShowsTheErrorInRedAndTheSwitchStaysOff) {
    // The launch-at-login double fails with this message, which the status label quotes after its
    // prefix.
    system->launchAtLoginService->failure = "permission denied";
    showPage();
    auto* toggle = child<QAbstractButton>("launchAtLoginSwitch");
    toggle->click();
    settle();
    EXPECT_FALSE(toggle->isChecked());
    auto* status = child<QLabel>("launchAtLoginStatus");
    EXPECT_EQ(status->text(), "Couldn’t enable Launch at Login: permission denied");
    // The error colour is read from the label's palette foreground role, not from a style sheet.
    EXPECT_EQ(status->palette().color(status->foregroundRole()), QColor(0xFF, 0x3B, 0x30));
}

TEST_F(QtGeneralPreferencesViewTest, TheButtonsAndTheMenuReachTheDesktop) {
    showPage();
    const auto openButtons = page->findChildren<QPushButton*>("permissionOpenSettings");
    ASSERT_EQ(openButtons.size(), 2u);
    // Button 0 (Device access) logs "request" then "open input monitoring". Button 1 (Input
    // access) only increments system->trust->settingsOpened.
    openButtons[0]->click();
    openButtons[1]->click();
    // The three actions fire in menu order. "Show udev Rule" repeats the request and open pair
    // that the Device access button makes.
    for (auto* action : child<QToolButton>("permissionMoreActions")->menu()->actions()) action->trigger();
    child<QPushButton>("privacyLink")->click();
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open input monitoring", "reveal",
                                                      "copy /usr/bin/korvel", "request", "open input monitoring",
                                                      "open " + SupportDiagnostics::privacyDiagnosticsURL()}));
    EXPECT_EQ(system->trust->settingsOpened, 1);

    // This button goes through the system double's URL record, not the desktopCalls stub.
    child<QPushButton>("openNotificationsButton")->click();
    EXPECT_EQ(system->openedURLs, std::vector<std::string>{NotificationPermissionModel::systemSettingsURL("")});
}

TEST_F(QtGeneralPreferencesViewTest, ComingBackToTheApplicationRefreshesOnlyAShownPage) {
    auto& general = showPage();
    EXPECT_EQ(generalLabelTexts(general, "permissionStatusChip").front(), "not enabled");

    inputMonitoring = InputMonitoring::granted;
    // Emitting the activation signal makes the shown page read the permission state again.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(generalLabelTexts(general, "permissionStatusChip").front(), "granted");

    // A hidden page ignores activation, so the chip keeps "granted" even though the state went
    // back to denied.
    general.hide();
    inputMonitoring = InputMonitoring::denied;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(generalLabelTexts(general, "permissionStatusChip").front(), "granted");
}

// The rule installed and no Logitech device plugged in yet: the row says what is missing.
TEST_F(QtGeneralPreferencesViewTest, TheDeviceAccessRowFollowsTheRuleWhenAccessIsUnknown) {
    // Only with access unknown does the requirement text depend on whether the udev rule is
    // installed.
    inputMonitoring = InputMonitoring::unknown;
    auto& general = showPage();
    EXPECT_EQ(generalLabelTexts(general, "permissionRequirement").front(), "Required for device controls.");

    // With the rule installed, the next activation swaps the requirement line for the
    // waiting-for-device text. The chip still says "unknown".
    ruleInstalled = true;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(generalLabelTexts(general, "permissionRequirement").front().toStdString(),
              InputMonitoringSettings::waitingForDevice);
    EXPECT_EQ(generalLabelTexts(general, "permissionStatusChip").front(), "unknown");
    // Each nested layout takes a turn of the loop to grow the row to the longer text's two lines.
    auto* requirement = child<QLabel>("permissionRequirement");
    // Bounded at 10 turns, so a layout that never grows fails the check below instead of looping
    // forever.
    for (int turn = 0; turn < 10 && requirement->height() < requirement->heightForWidth(requirement->width()); ++turn)
        settle();
    EXPECT_GE(requirement->height(), requirement->heightForWidth(requirement->width()));
    EXPECT_TRUE(testing::saveScreenshot(window, "general-waiting-for-device"));
}

TEST_F(QtGeneralPreferencesViewTest, TheMainWindowMakesThisPageForTheGeneralSection) {
    // The factory map is keyed by section. The lambda supplies a fresh PageEnvironment each time a
    // page is made.
    const auto pages = mainWindowSectionPages([this] { return PageEnvironment{state, services, &clock}; });
    ASSERT_TRUE(pages.contains(MainWindowSection::general));
    // Made with no parent, so the unique_ptr is the page's only owner.
    std::unique_ptr<MainWindowSectionPage> made(pages.at(MainWindowSection::general)(nullptr));
    EXPECT_NE(dynamic_cast<QtGeneralPreferencesView*>(made.get()), nullptr);
}

} // namespace
} // namespace korvel::qt_general_preferences_view_test

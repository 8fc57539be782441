/*
 * Tests the buttons page, which lists the device's reported controls with the active profile's
 * button mappings, offers edit and delete per row, and shows notices when device access or trust
 * is missing. The page is placed in a host window and built from the shared device-page fixture,
 * whose fake device, profiles, orchestrator and system trust the tests set before or after making
 * it. Rows are found by object name and read through their text, accessible names and tooltips; an
 * edit click opens a sheet owned by the page, and orchestrator calls are counted by name and
 * answered later by the test. settle() follows each action so queued work, redraws and deferred
 * deletions have all run.
 */
#include "Korvel/app/QtButtonMappingView.h"

#include "Korvel/app/KorvelSetupNotice.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_button_mapping_view_test {
namespace {

using InputMonitoring = HIDPermissions::InputMonitoringState;

// Control ids for the fake mouse; the tests only need them distinct and matched between controls
// and mappings.
constexpr int64_t leftClick = 0x0050;
constexpr int64_t middleClick = 0x0052;
constexpr int64_t backButton = 0x0053;
constexpr int64_t forwardButton = 0x0056;
constexpr int64_t thumbButton = 0x00C3;
constexpr int64_t scrollButton = 0x00C4;

// taskId is derived as id plus 0x10, so each control gets a distinct task id; compatible lists the
// controls it may be remapped to.
ButtonInfo pageControl(int64_t id, std::string name, std::vector<int64_t> compatible = {}) {
    ButtonInfo info;
    info.controlId = id;
    info.name = std::move(name);
    info.taskId = id + 0x10;
    info.compatibleControlIds = std::move(compatible);
    return info;
}

// Puts n in the last twelve hex digits, so 1 gives a UUID ending 000000000001 and each mapping has
// a stable, distinct id; value() assumes the string parses.
UUID pageMappingID(int n) { return UUID::fromString(fmt::format("00000000-0000-0000-0000-{:012X}", n)).value(); }

// Removes ampersands so a title with a mnemonic marker compares equal to its plain text.
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

// Reads each widget through read, keeping the widgets' order.
std::vector<QString> texts(const std::vector<QWidget*>& widgets, QString (*read)(QWidget*)) {
    std::vector<QString> found;
    for (auto* widget : widgets) found.push_back(read(widget));
    return found;
}

class QtButtonMappingViewTest : public testing::DevicePageFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    // The page sits in a plain window with margins; the layout is parented to the window, which
    // owns it.
    QtButtonMappingViewTest() {
        window.setAutoFillBackground(true);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(28, 18, 28, 24);
    }

    // Deleting the page here takes it out of window before the window member itself is destroyed.
    ~QtButtonMappingViewTest() override { delete page; }

    QtButtonMappingView& makePage() {
        auto pageEnvironment = environment();
        // Both desktop hooks record their calls in desktopCalls, and the permission request always
        // reports refusal.
        pageEnvironment.system.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        pageEnvironment.system.openInputMonitoringSettings = [this] { desktopCalls.push_back("open settings"); };
        page = new QtButtonMappingView(pageEnvironment, &window);
        window.layout()->addWidget(page);
        window.resize(720, 760);
        window.show();
        // The page is checked only after its first redraw and layout have run.
        settle();
        return *page;
    }

    void settle() {
        // drain() runs first so its work can queue redraws; two event passes run a redraw and then
        // the layout it posts, and deferred deletions are sent by hand so QPointer checks see
        // replaced widgets gone.
        drain();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Seven controls, four of them mapped: one to another control, one to a shortcut, one to a
    // long address (a detail line), one to a command.
    void mappedMouse() {
        // Seven controls; Back lists Forward and Middle as compatible, and Forward lists Back.
        device().setButtonControls(
            {pageControl(leftClick, "Left Click"), pageControl(middleClick, "Middle Click"),
             pageControl(backButton, "Back Button", {forwardButton, middleClick}),
             pageControl(forwardButton, "Forward Button", {backButton}), pageControl(thumbButton, "Thumb Button"),
             pageControl(scrollButton, "Smart Shift scroll"), pageControl(0x00D7, "Top Button")});
        profiles().setButtonMappings(
            {{pageMappingID(1), "Back Button", backButton,
              ButtonAction::deviceControl(forwardButton, "Forward Button")},
             {pageMappingID(2), "Forward Button", forwardButton, ButtonAction::keyboardShortcut("c", {"ctrl"})},
             {pageMappingID(3), "Thumb Button", thumbButton,
              ButtonAction::openURL("https://docs.example.com/handbook/chapters/input-devices/"
                                    "mouse-buttons-and-their-actions/keyboard-shortcuts-and-sequences?section=thumb")},
             {pageMappingID(4), "Smart Shift scroll", scrollButton, ButtonAction::shellCommand("notify-send Korvel")}});
    }

    // Every widget under the page with that object name, in findChildren order.
    std::vector<QWidget*> named(const QString& objectName) const {
        std::vector<QWidget*> found;
        for (auto* widget : page->findChildren<QWidget*>(objectName)) found.push_back(widget);
        return found;
    }

    QLabel* label(const QString& objectName) const { return page->findChild<QLabel*>(objectName); }

    QAbstractButton* sheetButton(const QString& text) const {
        // Null while no sheet is open, so a caller can look for a button after the sheet closes;
        // the comparison ignores mnemonic ampersands.
        auto* sheet = page->editSheet();
        if (!sheet) return nullptr;
        for (auto* button : sheet->findChildren<QAbstractButton*>()) {
            if (plain(button->text()) == text) return button;
        }
        return nullptr;
    }

    // Only visible labels count, so a hidden label with the same text would not match.
    bool sheetShows(const QString& text) const {
        for (auto* shown : page->editSheet()->findChildren<QLabel*>()) {
            if (shown->isVisible() && shown->text() == text) return true;
        }
        return false;
    }

    QWidget window;
    QtButtonMappingView* page = nullptr;
    std::vector<std::string> desktopCalls;
};

TEST_F(QtButtonMappingViewTest, DrawsTheControlsWithTheirActionsButtonsAndSpokenLabels) {
    mappedMouse();
    makePage();

    // Four of the seven controls have mappings, giving 4 custom and 3 default.
    EXPECT_EQ(label("mappingSummary")->text(), "4 custom, 3 default");
    EXPECT_EQ(label("controlCount")->text(), "7 detected controls in the active profile.");
    EXPECT_EQ(texts(named("columnHeader"), [](QWidget* w) { return static_cast<QLabel*>(w)->text(); }),
              (std::vector<QString>{"CONTROL", "ACTION", "EDIT"}));
    EXPECT_EQ(named("controlRow").size(), 7u);
    // Dividers go only between rows, so seven rows give six.
    EXPECT_EQ(named("rowDivider").size(), 6u) << "between rows only";
    // Each information column is one accessible element, read by "<control>, <action>".
    for (auto* info : named("controlInfo")) {
        auto* element = QAccessible::queryAccessibleInterface(info);
        ASSERT_TRUE(element);
        // With no accessible children, assistive tools read each column as a single element.
        EXPECT_EQ(element->childCount(), 0);
        EXPECT_EQ(element->text(QAccessible::Name), info->accessibleName());
    }
    // A device-control mapping reads as the target name with its id in four hex digits, a shortcut
    // as Ctrl+c from the stored ctrl, a URL after Open: and a command after Run:.
    EXPECT_EQ(texts(named("controlInfo"), [](QWidget* w) { return w->accessibleName(); }),
              (std::vector<QString>{"Left Click, Device default", "Middle Click, Device default",
                                    "Back Button, Forward Button (0x0056)", "Forward Button, Ctrl+c",
                                    "Thumb Button, Open: https://docs.example.com/handbook/chapters/input-devices/"
                                    "mouse-buttons-and-their-actions/keyboard-shortcuts-and-sequences?section=thumb",
                                    "Smart Shift scroll, Run: notify-send Korvel", "Top Button, Device default"}));
    EXPECT_EQ(named("actionDetail").size(), 2u) << "the address and the command";

    const auto edits = named("editMappingButton");
    ASSERT_EQ(edits.size(), 7u);
    EXPECT_EQ(edits[0]->accessibleName(), "Edit Left Click mapping");
    EXPECT_EQ(edits[0]->toolTip(), "Edit mapping");
    for (auto* edit : edits) EXPECT_TRUE(edit->isEnabled());
    // Only mapped rows get a delete button, named after the control; the three default rows get a
    // placeholder instead.
    EXPECT_EQ(texts(named("deleteMappingButton"), [](QWidget* w) { return w->accessibleName(); }),
              (std::vector<QString>{"Delete Back Button mapping", "Delete Forward Button mapping",
                                    "Delete Thumb Button mapping", "Delete Smart Shift scroll mapping"}));
    EXPECT_EQ(named("deletePlaceholder").size(), 3u);
    // The second row, Middle Click, has no mapping, so its chip's tooltip reads Device default.
    EXPECT_EQ(named("actionChip")[1]->toolTip(), "Device default");

    auto* picker = page->findChild<QWidget*>("gestureDistancePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->accessibleName(), "Gesture distance");
    std::vector<QString> checked;
    for (auto* segment : picker->findChildren<QPushButton*>()) {
        if (segment->isChecked()) checked.push_back(segment->text());
    }
    // Exactly one segment, Short, is checked when the page is made.
    EXPECT_EQ(checked, std::vector<QString>{"Short"});
    // Trust is given and controls exist, so neither notice is built.
    EXPECT_EQ(page->findChild<QWidget*>("accessibilityNotice"), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("emptyStateNotice"), nullptr);

    EXPECT_TRUE(testing::saveScreenshot(window, "buttons-page"));
}

TEST_F(QtButtonMappingViewTest, EditOpensTheSheetWhichASaveClosesAndARefusalKeepsOpen) {
    mappedMouse();
    makePage();
    auto edits = named("editMappingButton");
    // The first edit button is Left Click's; it has no mapping, yet the page starts an edit for
    // that control with its name as the physical button.
    static_cast<QAbstractButton*>(edits[0])->click();
    settle();
    auto* sheet = page->editSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(page->model()->editingMapping().has_value());
    EXPECT_EQ(page->model()->editingMapping()->controlId, leftClick);
    EXPECT_EQ(page->model()->editingMapping()->physicalButton, "Left Click");

    // Cancel drops the edit without a call.
    sheetButton("Cancel")->click();
    settle();
    EXPECT_EQ(page->editSheet(), nullptr);
    EXPECT_EQ(page->model()->editingMapping(), std::nullopt);
    // Closing the sheet clears the editing mapping and makes no remap call.
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 0u);

    // The shortcut on Forward cannot be saved without Accessibility: the sheet stays and says why.
    system->trust->trusted = false;
    // Index 3 is the Forward Button row, mapped to a shortcut.
    static_cast<QAbstractButton*>(named("editMappingButton")[3])->click();
    settle();
    ASSERT_NE(page->editSheet(), nullptr);
    // Saving the stored shortcut while trust is off is refused before any call reaches the
    // orchestrator.
    sheetButton("Save")->click();
    settle();
    ASSERT_NE(page->editSheet(), nullptr) << "a refused save keeps the sheet";
    EXPECT_TRUE(sheetShows(ButtonMappingView::accessibilityRefusalText));
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 0u);
    // The refusal also puts the accessibility notice on the page.
    EXPECT_NE(page->findChild<QWidget*>("accessibilityNotice"), nullptr);

    // Trust given: the same save goes through and closes the sheet.
    system->trust->trusted = true;
    sheetButton("Save")->click();
    settle();
    EXPECT_EQ(page->editSheet(), nullptr);
    EXPECT_EQ(page->model()->editingMapping(), std::nullopt);
    EXPECT_EQ(orchestrator().callCount("setButtonRemap"), 1u);
    // The call records the control id formatted in decimal, so 0x56 appears as 86.
    EXPECT_EQ(orchestrator().calls().back(), fmt::format("setButtonRemap({}, none, true)", forwardButton));
}

// Like the profile editor: a dialog of the main window with its title bar, centred over it, with
// the size of the fields it shows.
TEST_F(QtButtonMappingViewTest, TheEditSheetIsADialogOfTheMainWindowCentredOverIt) {
    mappedMouse();
    makePage();
    // Moving the window first tests centring away from the origin.
    window.move(200, 150);
    settle();
    static_cast<QAbstractButton*>(named("editMappingButton")[3])->click();
    settle();
    auto* sheet = page->editSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet's parent is the host window, not the page, and it is a separate titled window
    // rather than a frameless overlay.
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(sheet->size(), sheet->sizeHint()) << "placed with the size it shows";
    // Allows 4 pixels of summed x and y distance for rounding when centring.
    EXPECT_LE((sheet->geometry().center() - window.geometry().center()).manhattanLength(), 4)
        << "sheet " << sheet->geometry().x() << "," << sheet->geometry().y() << " window " << window.geometry().x()
        << "," << window.geometry().y();
    // The screenshot's result is not checked here.
    testing::saveScreenshot(*sheet, "buttons-page-edit-sheet");
}

TEST_F(QtButtonMappingViewTest, DeleteRestoresTheControlAndTheRowFollowsTheProfile) {
    device().setButtonControls({pageControl(leftClick, "Left Click"), pageControl(backButton, "Back Button")});
    const AppButtonMapping mapping{pageMappingID(1), "Back Button", backButton,
                                   ButtonAction::system(SystemButtonAction::copy)};
    profiles().setButtonMapping(mapping);
    makePage();
    const auto deletes = named("deleteMappingButton");
    ASSERT_EQ(deletes.size(), 1u);
    // Deleting calls restoreButtonDefault and waits for its answer; the row goes only after the
    // orchestrator answers true.
    static_cast<QAbstractButton*>(deletes[0])->click();
    settle();
    EXPECT_EQ(orchestrator().callCount("restoreButtonDefault"), 1u);
    orchestrator().answer("restoreButtonDefault", true);
    settle();
    EXPECT_TRUE(named("deleteMappingButton").empty());
    // With no mapping left, the summary switches to its all-default wording.
    EXPECT_EQ(label("mappingSummary")->text(), "All controls use device defaults");
}

TEST_F(QtButtonMappingViewTest, AVisitRedrawsNothingUnlessWhatThePageShowsChanged) {
    mappedMouse();
    makePage();
    // QPointer turns null when the card is deleted, so it tells whether a visit rebuilt the card.
    QPointer<QWidget> card = page->findChild<QWidget*>("buttonsCard");
    ASSERT_TRUE(card);
    page->sectionShown();
    settle();
    EXPECT_TRUE(card) << "rebuilt on a visit that changed nothing";

    // What the visit asks afresh still shows (the empty state's own test covers the permission).
    profiles().setButtonMappings({});
    page->sectionShown();
    settle();
    // An emptied profile changes what the page shows, so the visit replaces the card.
    EXPECT_FALSE(card);
}

TEST_F(QtButtonMappingViewTest, WithoutControlsShowsTheEmptyStateAndItsActions) {
    // Access denied and trust off, with no controls, so neither card is built.
    inputMonitoring = InputMonitoring::denied;
    system->trust->trusted = false;
    makePage();
    EXPECT_EQ(page->findChild<QWidget*>("buttonsCard"), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("gesturesCard"), nullptr);
    auto* empty = dynamic_cast<KorvelSetupNotice*>(page->findChild<QWidget*>("emptyStateNotice"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleLabel()->text(), "Device access required");
    ASSERT_NE(page->findChild<QWidget*>("accessibilityNotice"), nullptr) << "trust is asked when the page is made";
    EXPECT_TRUE(testing::saveScreenshot(window, "buttons-page-empty"));

    page->findChild<QPushButton*>("openSettingsButton")->click();
    // The settings button first asks for monitoring, which the hook refuses, and then opens
    // settings.
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings"}));
    page->findChild<QPushButton*>("openAccessibilitySettingsButton")->click();
    // The accessibility settings button records one analytics event.
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::accessibilitySettingsOpened).size(), 1u);

    inputMonitoring = InputMonitoring::granted;
    // Monitoring is read again on each visit, so once it is granted the notice switches to the
    // no-buttons state.
    page->sectionShown();
    settle();
    empty = dynamic_cast<KorvelSetupNotice*>(page->findChild<QWidget*>("emptyStateNotice"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->titleLabel()->text(), "No buttons found");
    page->findChild<QPushButton*>("refreshButton")->click();
    settle();
    // Refresh leaves one call waiting, which the test then answers.
    EXPECT_EQ(orchestrator().waitingCount("refreshButtonControls"), 1u);
    orchestrator().answer("refreshButtonControls");
    settle();
}

TEST_F(QtButtonMappingViewTest, ReturningToTheApplicationAsksForTrustAgainAndSegmentsWriteTheSetting) {
    mappedMouse();
    makePage();
    EXPECT_EQ(page->findChild<QWidget*>("accessibilityNotice"), nullptr);
    system->trust->trusted = false;
    // Becoming the active application checks trust again, so the notice appears without a visit.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_NE(page->findChild<QWidget*>("accessibilityNotice"), nullptr);

    auto* picker = page->findChild<QWidget*>("gestureDistancePicker");
    for (auto* segment : picker->findChildren<QPushButton*>()) {
        if (segment->text() == "Medium") segment->click();
    }
    settle();
    // Clicking Medium writes the gesture distance to the settings.
    EXPECT_EQ(state->settings()->gestureDistance(), GestureDistance::medium);
    // Looked up again because writing the setting may rebuild the picker; exactly the Medium
    // segment is then checked.
    picker = page->findChild<QWidget*>("gestureDistancePicker");
    for (auto* segment : picker->findChildren<QPushButton*>())
        EXPECT_EQ(segment->isChecked(), segment->text() == "Medium");
}

} // namespace
} // namespace korvel::qt_button_mapping_view_test

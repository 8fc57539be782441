/*
 * Exercises the edit sheet for one button mapping by driving its widgets as a user would and
 * reading back what it shows, its model and the mappings it hands to the save callback. Widgets
 * are found by object name, and a few by text or accessible name. Each test opens a sheet through
 * show(), which builds it for a mapping of the "Forward" control with a given action and list of
 * remap targets, then pumps events once so visibility and layout settle. The fixture frees only
 * the last sheet it made, so a test that opens a second sheet deletes the first itself. Several
 * tests also save screenshots of the drawn sheet.
 */
#include "Korvel/app/QtButtonEditSheet.h"

#include "Korvel/pages/ButtonEditSheet.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_button_edit_sheet_test {
namespace {

using Type = ButtonEditSheet::ActionType;

// Sets only the id and name, so every other ButtonInfo field keeps its default.
ButtonInfo target(int64_t controlId, std::string name) {
    ButtonInfo info;
    info.controlId = controlId;
    info.name = std::move(name);
    return info;
}

// Two targets, 0x52 and 0x53, are the default list; a test that passes {} opens the sheet with no
// targets at all.
std::vector<ButtonInfo> standardTargets() { return {target(0x52, "Middle Button"), target(0x53, "Back")}; }

class QtButtonEditSheetTest : public ::testing::Test {
protected:
    // Widgets need an application object before any is made, so one is ensured once for the whole
    // suite.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    // Frees only the sheet that show() made last; a test that calls show() twice deletes the
    // earlier sheet before the second call.
    ~QtButtonEditSheetTest() override { delete sheet; }

    QtButtonEditSheet& show(ButtonAction action, std::vector<ButtonInfo> targets = standardTargets()) {
        // Each save the sheet reports is appended to saved, so tests check both whether a save
        // happened and what it held; the mapping has a default UUID and control id 0x56.
        sheet = new QtButtonEditSheet(AppButtonMapping{UUID{}, "Forward", 0x56, std::move(action)}, std::move(targets),
                                      [this](const AppButtonMapping& mapping) { saved.push_back(mapping); });
        sheet->show();
        // Lets the shown sheet handle its pending show and layout events before the test asks what
        // is visible.
        QCoreApplication::processEvents();
        return *sheet;
    }

    template <typename Widget = QWidget>
    Widget* part(const char* name, QWidget* within = nullptr) {
        // Searches below within, or the whole sheet by default, and returns null when no child has
        // that name and type; the callers that dereference rely on the name existing.
        return (within ? within : sheet)->findChild<Widget*>(QString::fromLatin1(name));
    }

    QAbstractButton* button(QWidget* within, const QString& title) {
        // Returns the first button whose text equals title exactly; when none does it records a
        // non-fatal failure and returns null.
        for (auto* candidate : within->findChildren<QAbstractButton*>()) {
            if (candidate->text() == title) return candidate;
        }
        ADD_FAILURE() << "no button " << title.toStdString();
        return nullptr;
    }

    // Chooses a row as the user does, which tells the sheet through `activated`.
    static void choose(QComboBox& picker, const QString& row) {
        const int index = picker.findText(row);
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a missing row.
        ASSERT_GE(index, 0) << row.toStdString();
        picker.setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // signal is emitted by hand.
        Q_EMIT picker.activated(index);
    }

    void chooseType(const QString& type) { choose(*part<QComboBox>("actionTypePicker"), type); }

    // Keeps the rows in picker order, so a comparison checks both which types are offered and
    // their order.
    QStringList typeRows() {
        QStringList rows;
        auto* picker = part<QComboBox>("actionTypePicker");
        for (int index = 0; index < picker->count(); ++index) rows << picker->itemText(index);
        return rows;
    }

    // isVisible holds only while the sheet itself is shown, so these checks assume a sheet opened
    // by show().
    bool showsValidation() { return part("validationMessage")->isVisible(); }
    QString validationText() { return part<QLabel>("validationText")->text(); }
    bool saveEnabled() { return part<QPushButton>("saveButton")->isEnabled(); }

    std::vector<AppButtonMapping> saved;
    QtButtonEditSheet* sheet = nullptr;
};

// Seven types are offered while targets exist; with an empty target list the Mouse Button row is
// dropped.
TEST_F(QtButtonEditSheetTest, TypePickerOffersMouseButtonOnlyWithTargets) {
    show(ButtonAction::system(SystemButtonAction::copy));
    EXPECT_EQ(typeRows(), QStringList({"Mouse Button", "System Action", "Sequence", "Gesture Action",
                                       "Keyboard Shortcut", "Open URL", "Disabled"}));
    EXPECT_EQ(part<QComboBox>("actionTypePicker")->currentText(), "System Action");
    EXPECT_EQ(part<QComboBox>("actionTypePicker")->accessibleName(), "Action type");
    // Deleted here because show() overwrites sheet and the destructor frees only the last one.
    delete sheet;

    show(ButtonAction::deviceControl(0x52, "Middle Button"), {});
    EXPECT_EQ(typeRows(), QStringList({"System Action", "Sequence", "Gesture Action", "Keyboard Shortcut", "Open URL",
                                       "Disabled"}));
    // The stored remap still opens its editor, which can only say why nothing can be chosen.
    auto* editor = part("editorMouseButton");
    ASSERT_TRUE(editor->isVisible());
    // With no targets no picker is built, so the editor holds only the label that explains why.
    EXPECT_EQ(editor->findChildren<QComboBox*>().size(), 0);
    EXPECT_EQ(part<QLabel>("noTargetsText")->text(), "This control did not report compatible remap targets.");
    EXPECT_TRUE(showsValidation());
    EXPECT_FALSE(saveEnabled());
}

TEST_F(QtButtonEditSheetTest, ShowingTheSheetLoadsTheStoredAction) {
    // Names the executor accepts, as another writer of the profiles file may store them.
    show(ButtonAction::keyboardShortcut("K", {"command", "alt", "Shift"}));
    // The stored action opens its own editor and hides the others.
    EXPECT_TRUE(part("editorKeyboardShortcut")->isVisible());
    EXPECT_FALSE(part("editorDisabled")->isVisible());
    EXPECT_EQ(part<QLineEdit>("shortcutKey")->text(), "K");
    QStringList on;
    for (auto* toggle : sheet->findChildren<QPushButton*>("modifierToggle")) {
        if (toggle->isChecked()) on << toggle->text();
    }
    // The stored names command, alt and Shift, in mixed case, check the Super, Alt and Shift
    // toggles; the toggles are read in layout order.
    EXPECT_EQ(on, QStringList({"Super", "Alt", "Shift"}));
    EXPECT_TRUE(testing::saveScreenshot(*sheet, "button-edit-sheet-command-shortcut"));
    EXPECT_EQ(part<QLabel>("sheetTitle")->text(), "Forward");
    // Assistive tools get the title with the heading role.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(part("sheetTitle"))->role(), QAccessible::Heading);
}

TEST_F(QtButtonEditSheetTest, UnknownTargetShowsNoSelection) {
    // The stored id 0x99 matches neither standard target, so the picker shows no row, index -1,
    // and saving stays off until one is chosen.
    show(ButtonAction::deviceControl(0x99, "Gone"));
    EXPECT_EQ(part<QComboBox>("targetPicker")->currentIndex(), -1);
    EXPECT_EQ(validationText(), "Choose a compatible target button.");
    EXPECT_FALSE(saveEnabled());
    choose(*part<QComboBox>("targetPicker"), "Back");
    EXPECT_FALSE(showsValidation());
    EXPECT_TRUE(saveEnabled());
    // Choosing Back builds a device-control action with that target's id 0x53 and its name.
    EXPECT_EQ(sheet->model().buildAction(), ButtonAction::deviceControl(0x53, "Back"));
}

TEST_F(QtButtonEditSheetTest, ValidationLabelAndSaveFollowTheFields) {
    // A disabled action needs no fields, so the sheet is valid from the start.
    show(ButtonAction::disabled());
    EXPECT_FALSE(showsValidation());
    EXPECT_TRUE(saveEnabled());

    // Switching to a shortcut with an empty key makes the sheet invalid at once, before any
    // typing.
    chooseType("Keyboard Shortcut");
    EXPECT_TRUE(showsValidation());
    EXPECT_EQ(validationText(), "Enter a key.");
    // The message container's accessible name puts Cannot save before the reason.
    EXPECT_EQ(part("validationMessage")->accessibleName(), "Cannot save. Enter a key.");
    EXPECT_FALSE(saveEnabled());
    // One typed character is enough to make the shortcut valid.
    QTest::keyClicks(part<QLineEdit>("shortcutKey"), "K");
    EXPECT_FALSE(showsValidation());
    EXPECT_TRUE(saveEnabled());

    chooseType("Open URL");
    // Only http and https pass, and the scheme is compared ignoring case: ftp is refused while
    // HTTPS in capitals clears the message.
    QTest::keyClicks(part<QLineEdit>("urlField"), "ftp://example.com");
    EXPECT_EQ(validationText(), "Enter a valid http or https URL.");
    part<QLineEdit>("urlField")->clear();
    QTest::keyClicks(part<QLineEdit>("urlField"), "HTTPS://example.com");
    EXPECT_FALSE(showsValidation());

    chooseType("Gesture Action");
    // Every direction set to None leaves the gesture with nothing assigned.
    for (auto* picker : sheet->findChildren<QComboBox*>("gesturePicker")) choose(*picker, "None");
    EXPECT_EQ(validationText(), "Assign at least one gesture direction.");
    EXPECT_FALSE(saveEnabled());
    // Lets the sheet paint its new layout before the screenshot.
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::saveScreenshot(*sheet, "button-edit-sheet-gesture"));
    // The third direction picker sets the left gesture, as the model check shows; one assigned
    // direction is enough to save.
    choose(*sheet->findChildren<QComboBox*>("gesturePicker").at(2), "Undo");
    EXPECT_TRUE(saveEnabled());
    EXPECT_EQ(sheet->model().gestureLeftAction, SystemButtonAction::undo);
}

TEST_F(QtButtonEditSheetTest, ReturnSavesOnlyWhileSaveIsEnabled) {
    show(ButtonAction::disabled());
    chooseType("Keyboard Shortcut");
    // Return triggers save only while the sheet is valid, so this press with an empty key reaches
    // no callback.
    QTest::keyClick(part<QLineEdit>("shortcutKey"), Qt::Key_Return);
    EXPECT_TRUE(saved.empty());

    QTest::keyClicks(part<QLineEdit>("shortcutKey"), "K");
    QTest::keyClick(part<QLineEdit>("shortcutKey"), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    // With no modifier toggled, the saved shortcut has an empty modifier list.
    EXPECT_EQ(saved.front().action, ButtonAction::keyboardShortcut("K", {}));
    // The saved mapping keeps the physical button name the sheet was opened with.
    EXPECT_EQ(saved.front().physicalButton, "Forward");
    // The presenter closes the sheet once the save went through.
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(QtButtonEditSheetTest, EscapeAndCancelCloseWithoutSaving) {
    show(ButtonAction::system(SystemButtonAction::mute));
    // Escape and the Cancel button both hide the dialog with a Rejected result.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    delete sheet;

    show(ButtonAction::system(SystemButtonAction::mute));
    part<QPushButton>("cancelButton")->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // saved is shared by both sheets, so it stays empty only if neither saved.
    EXPECT_TRUE(saved.empty());
}

// A refusal set by the caller stays visible until the next save reaches the callback, which hides
// it.
TEST_F(QtButtonEditSheetTest, RefusalShowsUntilTheNextSave) {
    show(ButtonAction::system(SystemButtonAction::mute));
    auto* refusal = part<QLabel>("refusalMessage");
    EXPECT_FALSE(refusal->isVisible());
    sheet->showRefusal("Accessibility access is needed to post shortcuts.");
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), "Accessibility access is needed to post shortcuts.");
    // A system action needs no fields, so Save is enabled and its click reaches the callback.
    part<QPushButton>("saveButton")->click();
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_FALSE(refusal->isVisible());
}

TEST_F(QtButtonEditSheetTest, StepEditorKeepsFieldsAcrossKindsAndModifierOrder) {
    show(ButtonAction::disabled());
    chooseType("Sequence");
    // The first step's editor holds its own kind buttons and fields, so lookups are scoped to it.
    auto* first = part("firstStepEditor");
    button(first, "Keyboard Shortcut")->click();
    QLineEdit* key = nullptr;
    // The step's key field is found by its accessible name.
    for (auto* field : first->findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Shortcut key") key = field;
    }
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->isVisible());
    QTest::keyClicks(key, "V");
    button(first, "Shift")->click();
    button(first, "Super")->click();
    // Modifiers are stored in the order they were toggled, Shift before Cmd, and the Super toggle
    // stores Cmd.
    EXPECT_EQ(sheet->model().firstSequenceStep.modifiers, (std::vector<std::string>{"Shift", "Cmd"}));

    button(first, "Open URL")->click();
    // Switching the step to Open URL hides the key field without clearing it; switching back shows
    // V and Shift again.
    EXPECT_FALSE(key->isVisible());
    button(first, "Keyboard Shortcut")->click();
    EXPECT_EQ(key->text(), "V");
    EXPECT_TRUE(button(first, "Shift")->isChecked());

    auto* delay = part<QSpinBox>("delayStepper");
    // The delay starts at 250 ms and steps by 50, so one step up gives 300; the spoken value
    // spells out milliseconds.
    EXPECT_EQ(delay->text(), "250 ms");
    delay->stepUp();
    EXPECT_EQ(sheet->model().sequenceDelayMilliseconds, 300);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(delay)->text(QAccessible::Value), "300 milliseconds");
    // The sequence builds three steps: the edited first step, the delay, and a second step left
    // untouched, here showDesktop.
    EXPECT_EQ(sheet->model().buildAction(),
              ButtonAction::sequence("Sequence", {ButtonActionStep::keyboardShortcut("V", {"Shift", "Cmd"}),
                                                  ButtonActionStep::delayMilliseconds(300),
                                                  ButtonActionStep::system(SystemButtonAction::showDesktop)}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(testing::saveScreenshot(*sheet, "button-edit-sheet-sequence"));
}

TEST_F(QtButtonEditSheetTest, PictureOfAKeyboardShortcut) {
    show(ButtonAction::disabled());
    chooseType("Keyboard Shortcut");
    QTest::keyClicks(part<QLineEdit>("shortcutKey"), "K");
    QStringList titles;
    for (auto* toggle : part("editorKeyboardShortcut")->findChildren<QPushButton*>("modifierToggle")) {
        titles << toggle->text();
    }
    // The toggle titles come in a fixed order: Super, Alt, Ctrl, Shift.
    EXPECT_EQ(titles, QStringList({"Super", "Alt", "Ctrl", "Shift"}));
    // The toggles show the Linux names; the stored names stay.
    button(part("editorKeyboardShortcut"), "Super")->click();
    button(part("editorKeyboardShortcut"), "Shift")->click();
    // Clicking Super and Shift stores Cmd and Shift, in click order.
    EXPECT_EQ(sheet->model().buildAction(), ButtonAction::keyboardShortcut("K", {"Cmd", "Shift"}));
    QCoreApplication::processEvents();
    // The sheet is laid out at a width of 480.
    EXPECT_EQ(sheet->width(), 480);
    EXPECT_TRUE(testing::saveScreenshot(*sheet, "button-edit-sheet"));
}

} // namespace
} // namespace korvel::qt_button_edit_sheet_test

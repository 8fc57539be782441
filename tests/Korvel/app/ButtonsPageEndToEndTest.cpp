// The Buttons page over the real application state, orchestrator and runtime and a simulated
// Unifying receiver with two mice: a control edited on the page is diverted on the mouse, and a
// press of it posts the shortcut through the recording input poster.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include "Korvel/app/QtButtonEditSheet.h"
#include "Korvel/app/QtButtonMappingView.h"
#include "Korvel/pages/ButtonMappingView.h"
#include "Korvel/profiles/ProfileModel.h"
#include "platform/input/RecordingSyntheticInputPoster.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace korvel::buttons_page_end_to_end_test {
namespace {

using Keys = std::vector<RecordingSyntheticInputPoster::Event>;

// This is the control id of the back button, used both to look up the control on the simulated
// mouse and to check the stored mapping.
constexpr uint16_t backButton = 0x0053;

class ButtonsPageEndToEndTest : public testing::SimulatedPagesFixture {
protected:
    // Draining pending work after the page is destroyed runs any callbacks queued during its
    // teardown while the state they use still exists.
    ~ButtonsPageEndToEndTest() override {
        // The page goes before the application state it holds.
        page.reset();
        runPending();
    }

    // A linear search over the controls the device currently reports. It returns a copy of the
    // match, or nullopt until the mouse has reported that control.
    std::optional<ButtonInfo> reportedControl(int64_t controlId) const {
        const auto& controls = state->device()->buttonControls();
        const auto found = std::find_if(controls.begin(), controls.end(),
                                        [controlId](const ButtonInfo& each) { return each.controlId == controlId; });
        if (found == controls.end()) return std::nullopt;
        return *found;
    }

    // Each row's controlInfo widget has an accessible name of the form "<control name>,
    // <mapping>". This is true when any row reads exactly the given text, for example "Back,
    // Ctrl+C".
    bool rowReads(const QString& accessibleName) const {
        for (auto* info : page->findChildren<QWidget*>("controlInfo")) {
            if (info->accessibleName() == accessibleName) return true;
        }
        return false;
    }

    std::unique_ptr<QtButtonMappingView> page;
};

TEST_F(ButtonsPageEndToEndTest, AShortcutSavedOnThePageDivertsTheControlAndAPressPostsIt) {
    startWithDeviceReady();
    // The test assumes the fake trust check reports trusted before the page is built.
    ASSERT_TRUE(system->fakes.trust->trusted);
    page = std::make_unique<QtButtonMappingView>(environment(), nullptr);
    page->resize(720, 760);
    page->show();
    ASSERT_TRUE(runUntil([this] { return reportedControl(backButton).has_value(); }))
        << "the simulated mouse reports its controls";
    const auto mouse = mouseInSlot(activeSlot());
    ASSERT_NE(mouse, nullptr);
    // Before any edit, the back control is not diverted on the mouse.
    EXPECT_FALSE(mouse->state().controls.at(backButton).diverted);
    const auto back = *reportedControl(backButton);
    ASSERT_TRUE(runUntil([&] { return rowReads(QString::fromStdString(back.name) + ", Device default"); }));

    // As a user would: the row's Edit button opens the sheet, which takes the shortcut.
    const auto editName = QString::fromStdString("Edit " + back.name + " mapping");
    // The Edit button is found by its accessible name. If several buttons match, the last one
    // found is kept.
    QAbstractButton* edit = nullptr;
    for (auto* button : page->findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == editName) edit = button;
    }
    ASSERT_NE(edit, nullptr);
    edit->click();
    ASSERT_TRUE(runUntil([&] { return page->editSheet() != nullptr && page->editSheet()->isVisible(); }));
    auto* sheet = page->editSheet();
    auto* types = sheet->findChild<QComboBox*>("actionTypePicker");
    ASSERT_NE(types, nullptr);
    // findText returns -1 if no entry has that text. In Qt, activated is emitted only for user
    // interaction and not for setCurrentIndex, so it is emitted here by hand as a user's choice
    // would emit it.
    const int shortcutType = types->findText("Keyboard Shortcut");
    types->setCurrentIndex(shortcutType);
    Q_EMIT types->activated(shortcutType);
    // Lets the sheet switch to the shortcut fields before the key field is searched for.
    runPending();
    auto* key = sheet->findChild<QLineEdit*>("shortcutKey");
    ASSERT_NE(key, nullptr);
    QTest::keyClicks(key, "C");
    for (auto* toggle : sheet->findChildren<QAbstractButton*>("modifierToggle")) {
        if (toggle->text() == "Ctrl") toggle->click();
    }
    QAbstractButton* save = nullptr;
    for (auto* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == "Save") save = button;
    }
    ASSERT_NE(save, nullptr);
    // In Qt a click on a disabled button does nothing, so the button is asserted enabled before it
    // is clicked.
    ASSERT_TRUE(save->isEnabled());
    save->click();
    EXPECT_TRUE(runUntil([&] { return page->editSheet() == nullptr || !page->editSheet()->isVisible(); }))
        << "a save that went through closes the sheet";

    ASSERT_TRUE(runUntil([&] { return mouse->state().controls.at(backButton).diverted; }))
        << "the control is diverted on the mouse";
    // The saved mapping reaches the profile asynchronously, so the test polls until one is stored.
    ASSERT_TRUE(runUntil([&] { return !state->profile()->buttonMappings().empty(); }));
    const auto stored = state->profile()->buttonMappings().front();
    EXPECT_EQ(stored.controlId, backButton);
    EXPECT_EQ(stored.action, ButtonAction::keyboardShortcut("C", {"Ctrl"}));
    EXPECT_TRUE(runUntil([&] { return rowReads(QString::fromStdString(back.name) + ", Ctrl+C"); }));
    EXPECT_TRUE(testing::saveScreenshot(*page, "buttons-page-simulated-mouse"));

    // Pressing the now-diverted control makes the mouse report it to the application instead of
    // acting on it.
    ASSERT_TRUE(mouse->pressControls({backButton})) << "the mouse reports no diverted control";
    ASSERT_TRUE(runUntil([&] { return state->pressedButtonControlIds().contains(backButton); }));
    // The shortcut goes out on the press; the release only ends the pressed state.
    const Keys ctrlC{{KEY_LEFTCTRL, true}, {KEY_C, true}, {KEY_C, false}, {KEY_LEFTCTRL, false}};
    // Waits until at least four events are posted, then requires exactly this sequence: Ctrl down,
    // C down, C up, Ctrl up.
    EXPECT_TRUE(runUntil([&] { return system->input->events().size() >= ctrlC.size(); }));
    EXPECT_EQ(system->input->events(), ctrlC);
}

} // namespace
} // namespace korvel::buttons_page_end_to_end_test

// The Buttons page over the real application state, orchestrator and runtime and a simulated
// Unifying receiver with two mice: a control edited on the page is diverted on the mouse, and a
// press of it posts the shortcut through the recording input poster.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include "Korvel/ButtonMappingView.h"
#include "Korvel/ProfileModel.h"
#include "Korvel/app/QtButtonMappingView.h"
#include "platform/input/RecordingSyntheticInputPoster.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace korvel::buttons_page_end_to_end_test {
namespace {

using Keys = std::vector<RecordingSyntheticInputPoster::Event>;

constexpr uint16_t backButton = 0x0053;

class ButtonsPageEndToEndTest : public testing::SimulatedPagesFixture {
protected:
    ~ButtonsPageEndToEndTest() override {
        // The page goes before the application state it holds.
        page.reset();
        runPending();
    }

    std::optional<ButtonInfo> reportedControl(int64_t controlId) const {
        const auto& controls = state->device()->buttonControls();
        const auto found = std::find_if(controls.begin(), controls.end(),
                                        [controlId](const ButtonInfo& each) { return each.controlId == controlId; });
        if (found == controls.end()) return std::nullopt;
        return *found;
    }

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
    ASSERT_TRUE(system->fakes.trust->trusted);
    page = std::make_unique<QtButtonMappingView>(environment(), nullptr);
    page->resize(720, 760);
    page->show();
    ASSERT_TRUE(runUntil([this] { return reportedControl(backButton).has_value(); }))
        << "the simulated mouse reports its controls";
    const auto mouse = mouseInSlot(activeSlot());
    ASSERT_NE(mouse, nullptr);
    EXPECT_FALSE(mouse->state().controls.at(backButton).diverted);
    const auto back = *reportedControl(backButton);
    ASSERT_TRUE(runUntil([&] { return rowReads(QString::fromStdString(back.name) + ", Device default"); }));

    auto& view = *page->model();
    view.beginEditing(back, view.mapping(back));
    ASSERT_TRUE(view.editingMapping().has_value());
    auto edited = *view.editingMapping();
    edited.action = ButtonAction::keyboardShortcut("c", {"ctrl"});
    EXPECT_TRUE(view.saveEditedMapping(edited));

    ASSERT_TRUE(runUntil([&] { return mouse->state().controls.at(backButton).diverted; }))
        << "the control is diverted on the mouse";
    ASSERT_TRUE(runUntil([&] { return !state->profile()->buttonMappings().empty(); }));
    EXPECT_EQ(state->profile()->buttonMappings().front(), edited);
    EXPECT_TRUE(runUntil([&] { return rowReads(QString::fromStdString(back.name) + ", ctrl+c"); }));
    EXPECT_TRUE(testing::saveScreenshot(*page, "buttons-page-simulated-mouse"));

    ASSERT_TRUE(mouse->pressControls({backButton})) << "the mouse reports no diverted control";
    ASSERT_TRUE(runUntil([&] { return state->pressedButtonControlIds().contains(backButton); }));
    // The shortcut goes out on the press; the release only ends the pressed state.
    const Keys ctrlC{{KEY_LEFTCTRL, true}, {KEY_C, true}, {KEY_C, false}, {KEY_LEFTCTRL, false}};
    EXPECT_TRUE(runUntil([&] { return system->input->events().size() >= ctrlC.size(); }));
    EXPECT_EQ(system->input->events(), ctrlC);
}

} // namespace
} // namespace korvel::buttons_page_end_to_end_test

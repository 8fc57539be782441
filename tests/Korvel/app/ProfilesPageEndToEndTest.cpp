// The Profiles page as a user drives it, over the real application state, orchestrator and runtime
// and a simulated Unifying receiver: a profile made in the page's editor, bound to an application,
// goes onto the mouse when that application comes to the front.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include "Korvel/pages/ProfilesView.h"
#include "Korvel/profiles/ProfileModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace korvel::profiles_page_end_to_end_test {
namespace {

class ProfilesPageEndToEndTest : public testing::SimulatedPagesFixture {};

TEST_F(ProfilesPageEndToEndTest, AProfileBoundInTheEditorTakesOverTheMouseWhenItsApplicationComesToTheFront) {
    startWithDeviceReady();
    auto& mouse = *mouseInSlot(activeSlot());
    const auto startingDPI = mouse.state().dpi;
    desktop.runningApplicationIDs = {"xterm", "org.example.Editor"};
    desktop.applicationNames = {{"org.example.Editor", "Text Editor"}};
    const auto view = ProfilesView::make(environment());

    view->addProfile();
    ASSERT_TRUE(view->showingNewProfile());
    const auto editor = view->makeNewProfileEditor();
    const auto options = editor->dpiOptions();
    ASSERT_FALSE(options.empty()) << "the simulated mouse offers DPI values";
    // An offered value other than the one on the mouse now.
    const auto chosen = std::find_if(options.rbegin(), options.rend(), [&](int64_t dpi) { return dpi != startingDPI; });
    ASSERT_NE(chosen, options.rend());
    editor->setName("Writing");
    const auto& running = editor->runningApplications();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].title(), "Text Editor (org.example.Editor)");
    editor->chooseRunningApplication(running[0].id);
    editor->toggleDPIOptions();
    editor->chooseDPI(*chosen);
    editor->save();
    EXPECT_FALSE(view->showingNewProfile());

    const auto rows = view->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Writing");
    EXPECT_FALSE(rows[1].isActive);
    EXPECT_EQ(rows[1].applicationName, "Text Editor");
    EXPECT_EQ(rows[1].dpi, *chosen) << "an inactive row shows its stored DPI";
    letAMinutePass();
    EXPECT_EQ(mouse.state().dpi, startingDPI) << "creating does not apply";

    system->fakes.foreground->bringToFront("org.example.Editor");
    ASSERT_TRUE(runUntil([&] {
        const auto& active = state->profile()->activeProfile();
        return active && active->name == "Writing" && mouse.state().dpi == *chosen;
    })) << "the bound profile became active and its DPI reached the mouse";
    ASSERT_TRUE(runUntil([&] { return state->device()->dpiValue() == *chosen; }));
    const auto after = view->rows();
    EXPECT_FALSE(after[0].isActive);
    EXPECT_TRUE(after[1].isActive);
    EXPECT_EQ(after[1].dpi, *chosen) << "the active row shows the read-back";
    EXPECT_EQ(after[1].accessibilityLabel.find("Writing, " + std::to_string(*chosen) + " DPI"), 0u);
}

} // namespace
} // namespace korvel::profiles_page_end_to_end_test

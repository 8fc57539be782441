/*
 * Checks presentationUpdate, which turns the current activation policy and the dock and menu bar
 * settings into the new policy, whether the status item shows, and whether the window should be
 * brought forward.
 */
#include "Korvel/shell/MainWindowPresentation.h"

#include <gtest/gtest.h>

namespace korvel::main_window_presentation_test {
namespace {

constexpr auto regular = ActivationPolicy::regular;
constexpr auto accessory = ActivationPolicy::accessory;

// The policy is regular only when the dock icon shows, and the second field copies
// showMenuBarItem. The third is true only when the policy changes and activateOnChange is set: the
// "same setting" and "policy unchanged" rows give false, and so does the login launch.
TEST(MainWindowPresentationTest, PolicyFollowsTheDockSettingAndOnlyAChangeAsksForTheWindow) {
    const struct {
        const char* name;
        ActivationPolicy current;
        bool showDockIcon;
        bool showMenuBarItem;
        bool activateOnChange;
        PresentationUpdate expected;
    } cases[] = {
        {"entry turned off", regular, false, true, true, {accessory, true, true}},
        {"entry turned on", accessory, true, true, true, {regular, true, true}},
        {"the same setting again", regular, true, true, true, {regular, true, false}},
        {"a change without re-activation (login launch)", regular, false, true, false, {accessory, true, false}},
        {"status item hidden, policy unchanged", accessory, false, false, true, {accessory, false, false}},
        {"both off: the window still comes back", regular, false, false, true, {accessory, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(presentationUpdate(c.current, c.showDockIcon, c.showMenuBarItem, c.activateOnChange), c.expected)
            << c.name;
    }
}

} // namespace
} // namespace korvel::main_window_presentation_test

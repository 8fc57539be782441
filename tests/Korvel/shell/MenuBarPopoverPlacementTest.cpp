/*
 * Checks where a 280 by 200 popover's top-left corner lands: centred under an anchor rect when one
 * is given (the cursor is then ignored), above the anchor or the cursor when the space below runs
 * out, and finally pulled inside the given screen. For example, an anchor at x 1000 and width 24
 * centres at 1012, and 1012 − 140 = 872; an anchor at 1900 and width 20 would give 1770, which is
 * clamped to 1920 − 280 = 1640. On a screen smaller than the popover, the left and top edges are
 * kept.
 */
#include "Korvel/shell/MenuBarPopoverPlacement.h"

#include <gtest/gtest.h>

namespace korvel::menu_bar_popover_placement_test {
namespace {

using Placement = MenuBarPopoverPlacement;

TEST(MenuBarPopoverPlacementTest, HangsUnderTheAnchorOrTheCursorAndStaysOnTheScreen) {
    const Placement::Rect screen{0, 0, 1920, 1080};
    const struct {
        const char* name;
        Placement::Rect anchor;
        Placement::Point cursor;
        Placement::Rect screen;
        Placement::Point expected;
    } cases[] = {
        {"centred under a top-panel icon", {1000, 0, 24, 24}, {5, 5}, screen, {872, 24}},
        {"kept off the right edge", {1900, 0, 20, 24}, {}, screen, {1640, 24}},
        {"above an icon of a bottom panel", {1000, 1056, 24, 24}, {}, screen, {872, 856}},
        {"at the cursor without an anchor", {}, {400, 300}, screen, {260, 300}},
        {"cursor at the bottom-left corner", {}, {2, 1079}, screen, {0, 879}},
        {"second screen to the right", {2000, 0, 24, 24}, {}, {1920, 0, 1280, 1024}, {1920, 24}},
        {"left and top win on a tiny screen", {10, 10, 4, 4}, {}, {0, 0, 200, 100}, {0, 0}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Placement::origin(testCase.anchor, testCase.cursor, 280, 200, testCase.screen), testCase.expected)
            << testCase.name;
    }
}

} // namespace
} // namespace korvel::menu_bar_popover_placement_test

/*
 * Checks the fixed tables behind the profile enums: SystemButtonAction with its category, plus
 * GestureDistance, GestureDirection and SmartActionStepKind. Each table is walked in index order
 * against its AllCases array, so both the set of cases and their declaration order are pinned.
 * Every row also checks the raw value, the display title and any extra attribute such as category,
 * accessibility need or threshold. Raw values must round-trip through the matching FromRawValue
 * parser, which accepts only the exact spelling.
 */
#include "Korvel/profiles/SystemButtonAction.h"
#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/profiles/SmartActionDraft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::system_button_action_test {
namespace {

using Action = SystemButtonAction;
using Category = SystemButtonActionCategory;

// Titles need not echo raw values: missionControl is titled "Activities Overview", launchpad "Show
// Applications" and spotlight "Search". Every action currently requires accessibility.
TEST(SystemButtonActionTest, EveryCaseHasItsRawValueTitleGroupAndAccessibilityNeed) {
    const struct {
        Action action;
        const char* raw;
        const char* title;
        Category category;
        bool requiresAccessibility;
    } table[] = {
        {Action::missionControl, "missionControl", "Activities Overview", Category::windowsAndSystem, true},
        {Action::applicationWindows, "applicationWindows", "Application Windows", Category::windowsAndSystem, true},
        {Action::showDesktop, "showDesktop", "Show Desktop", Category::windowsAndSystem, true},
        {Action::desktopLeft, "desktopLeft", "Desktop Left", Category::windowsAndSystem, true},
        {Action::desktopRight, "desktopRight", "Desktop Right", Category::windowsAndSystem, true},
        {Action::launchpad, "launchpad", "Show Applications", Category::windowsAndSystem, true},
        {Action::spotlight, "spotlight", "Search", Category::windowsAndSystem, true},
        {Action::screenshot, "screenshot", "Screenshot", Category::windowsAndSystem, true},
        {Action::copy, "copy", "Copy", Category::editing, true},
        {Action::paste, "paste", "Paste", Category::editing, true},
        {Action::cut, "cut", "Cut", Category::editing, true},
        {Action::undo, "undo", "Undo", Category::editing, true},
        {Action::redo, "redo", "Redo", Category::editing, true},
        {Action::browserBack, "browserBack", "Back", Category::browsing, true},
        {Action::browserForward, "browserForward", "Forward", Category::browsing, true},
        {Action::zoomIn, "zoomIn", "Zoom In", Category::browsing, true},
        {Action::zoomOut, "zoomOut", "Zoom Out", Category::browsing, true},
        {Action::volumeUp, "volumeUp", "Volume Up", Category::media, true},
        {Action::volumeDown, "volumeDown", "Volume Down", Category::media, true},
        {Action::mute, "mute", "Mute", Category::media, true},
        {Action::playPause, "playPause", "Play/Pause", Category::media, true},
        {Action::nextTrack, "nextTrack", "Next Track", Category::media, true},
        {Action::previousTrack, "previousTrack", "Previous Track", Category::media, true},
    };
    // An equal size keeps systemButtonActionAllCases[index] in range inside the loop, and makes an
    // added or removed action fail at once.
    ASSERT_EQ(std::size(table), systemButtonActionAllCases.size());
    for (std::size_t index = 0; index < std::size(table); ++index) {
        const auto& row = table[index];
        SCOPED_TRACE(row.raw);
        // The streamed text labels the failure when a row's position differs from the declaration
        // order.
        EXPECT_EQ(systemButtonActionAllCases[index], row.action) << "declaration order";
        EXPECT_EQ(rawValue(row.action), row.raw);
        EXPECT_EQ(displayName(row.action), row.title);
        EXPECT_EQ(category(row.action), row.category);
        EXPECT_EQ(requiresAccessibility(row.action), row.requiresAccessibility);
        // Parsing the raw value must give back the same case, so rawValue and the parser stay
        // inverse.
        EXPECT_EQ(systemButtonActionFromRawValue(row.raw), row.action);
    }
}

// The parser does no trimming, case folding or word joining. Wrong case, a title, a leading space,
// empty text and an unrelated word all give nullopt.
TEST(SystemButtonActionTest, OnlyExactCaseNamesParse) {
    for (const char* text : {"missioncontrol", "Mission Control", "MissionControl", " missionControl", "", "system"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(systemButtonActionFromRawValue(text), std::nullopt);
    }
}

// systemButtonActions(category) lists actions in declaration order. Read in category order, the
// four lists concatenate to the full 23-action table above, so each action belongs to exactly one
// category.
TEST(SystemButtonActionTest, CategoriesListTheirActionsInCaseOrder) {
    const struct {
        Category category;
        const char* raw;
        const char* title;
        std::vector<Action> actions;
    } table[] = {
        {Category::windowsAndSystem,
         "windowsAndSystem",
         "Windows & System",
         {Action::missionControl, Action::applicationWindows, Action::showDesktop, Action::desktopLeft,
          Action::desktopRight, Action::launchpad, Action::spotlight, Action::screenshot}},
        {Category::editing,
         "editing",
         "Editing",
         {Action::copy, Action::paste, Action::cut, Action::undo, Action::redo}},
        {Category::browsing,
         "browsing",
         "Browsing",
         {Action::browserBack, Action::browserForward, Action::zoomIn, Action::zoomOut}},
        {Category::media,
         "media",
         "Media",
         {Action::volumeUp, Action::volumeDown, Action::mute, Action::playPause, Action::nextTrack,
          Action::previousTrack}},
    };
    // The size check keeps systemButtonActionCategoryAllCases[index] valid in the loop.
    ASSERT_EQ(std::size(table), systemButtonActionCategoryAllCases.size());
    for (std::size_t index = 0; index < std::size(table); ++index) {
        const auto& row = table[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(systemButtonActionCategoryAllCases[index], row.category);
        EXPECT_EQ(rawValue(row.category), row.raw);
        EXPECT_EQ(displayName(row.category), row.title);
        EXPECT_EQ(systemButtonActionCategoryFromRawValue(row.raw), row.category);
        EXPECT_EQ(systemButtonActions(row.category), row.actions);
    }
    // The category parser is case-sensitive too: "Editing" is the title, not the raw value.
    EXPECT_EQ(systemButtonActionCategoryFromRawValue("Editing"), std::nullopt);
}

// The enumerators short_ and long_ carry a trailing underscore in C++, but their raw values do
// not. Thresholds double from one distance to the next: 40, 80, 160.
TEST(GestureAndStepKindTest, RawValuesTitlesThresholdsAndParsing) {
    const struct {
        GestureDistance distance;
        const char* raw;
        const char* title;
        double threshold;
    } distances[] = {
        {GestureDistance::short_, "short", "Short", 40},
        {GestureDistance::medium, "medium", "Medium", 80},
        {GestureDistance::long_, "long", "Long", 160},
    };
    for (std::size_t index = 0; index < std::size(distances); ++index) {
        const auto& row = distances[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(gestureDistanceAllCases[index], row.distance);
        EXPECT_EQ(rawValue(row.distance), row.raw);
        EXPECT_EQ(displayName(row.distance), row.title);
        // Exact double comparison holds because these thresholds are small integers, which a
        // double represents exactly.
        EXPECT_EQ(threshold(row.distance), row.threshold);
        EXPECT_EQ(gestureDistanceFromRawValue(row.raw), row.distance);
    }

    const struct {
        GestureDirection direction;
        const char* raw;
        const char* title;
    } directions[] = {
        {GestureDirection::up, "up", "Up"},
        {GestureDirection::down, "down", "Down"},
        {GestureDirection::left, "left", "Left"},
        {GestureDirection::right, "right", "Right"},
    };
    for (std::size_t index = 0; index < std::size(directions); ++index) {
        const auto& row = directions[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(gestureDirectionAllCases[index], row.direction);
        EXPECT_EQ(rawValue(row.direction), row.raw);
        EXPECT_EQ(displayName(row.direction), row.title);
        EXPECT_EQ(gestureDirectionFromRawValue(row.raw), row.direction);
    }

    const struct {
        SmartActionStepKind kind;
        const char* raw;
        const char* title;
    } kinds[] = {
        {SmartActionStepKind::systemAction, "systemAction", "System Action"},
        {SmartActionStepKind::keyboardShortcut, "keyboardShortcut", "Keyboard Shortcut"},
        {SmartActionStepKind::openURL, "openURL", "Open URL"},
    };
    for (std::size_t index = 0; index < std::size(kinds); ++index) {
        const auto& row = kinds[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(smartActionStepKindAllCases[index], row.kind);
        EXPECT_EQ(rawValue(row.kind), row.raw);
        EXPECT_EQ(displayName(row.kind), row.title);
        EXPECT_EQ(smartActionStepKindFromRawValue(row.raw), row.kind);
    }

    // Each parser rejects near misses: a title-cased value, the C++ enumerator spelling with its
    // underscore, an upper-case direction, and "openUrl" for "openURL".
    EXPECT_EQ(gestureDistanceFromRawValue("Short"), std::nullopt);
    EXPECT_EQ(gestureDistanceFromRawValue("short_"), std::nullopt);
    EXPECT_EQ(gestureDirectionFromRawValue("UP"), std::nullopt);
    EXPECT_EQ(smartActionStepKindFromRawValue("openUrl"), std::nullopt);
}

} // namespace
} // namespace korvel::system_button_action_test

/*
 * Checks the pure menu bar status functions. These are the title and spoken text for each display
 * mode in four device states, the tooltip built from them, the cached image key, the battery
 * symbol thresholds, the battery glyph geometry with its scaling, and the fixed status menu
 * entries. The value records list, in order, the connected flag, battery percent, device name, DPI
 * and polling rate.
 */
#include "Korvel/shell/MenuBarStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvel::menu_bar_status_test {

namespace {

using Mode = MenuBarDisplayMode;

// The four device states every display mode is read in.
MenuBarStatusValues statusDisconnected() {
    // Values left from before the disconnect must not show.
    return {false, 80, std::string("MX Master 3S"), 1600, 1000};
}
// Connected, but nothing reported yet. In battery mode this shows an ellipsis, while every other
// titled mode shows a dash.
MenuBarStatusValues statusMissing() { return {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }
// Differs from the missing state only by an empty name. The rows expect it to read exactly like a
// missing name.
MenuBarStatusValues statusEmpty() { return {true, std::nullopt, std::string(), std::nullopt, std::nullopt}; }
MenuBarStatusValues statusPresent() { return {true, 85, std::string("MX Master 3S"), 1600, 1000}; }

struct StatusStringsCase {
    Mode mode;
    MenuBarStatusValues values;
    std::string title;
    std::string accessibility;
};

} // namespace

// Disconnected hides stale values in every mode. In icon-only mode the title is always empty, and
// the spoken text alone separates no mouse, a connected but unnamed mouse, and a named mouse.
TEST(MenuBarStatusStringsTest, EveryModeInEveryDeviceState) {
    const std::vector<StatusStringsCase> cases{
        {Mode::battery, statusDisconnected(), " \u2014", "Battery unavailable"},
        {Mode::battery, statusMissing(), " \u2026", "Battery unavailable"},
        {Mode::battery, statusEmpty(), " \u2026", "Battery unavailable"},
        {Mode::battery, statusPresent(), " 85%", "Battery 85 percent"},
        {Mode::deviceName, statusDisconnected(), " \u2014", "Device disconnected"},
        {Mode::deviceName, statusMissing(), " \u2014", "Device name unavailable"},
        {Mode::deviceName, statusEmpty(), " \u2014", "Device name unavailable"},
        {Mode::deviceName, statusPresent(), " MX Master 3S", "Device MX Master 3S"},
        {Mode::dpi, statusDisconnected(), " \u2014", "DPI unavailable"},
        {Mode::dpi, statusMissing(), " \u2014", "DPI unavailable"},
        {Mode::dpi, statusEmpty(), " \u2014", "DPI unavailable"},
        {Mode::dpi, statusPresent(), " 1600 dpi", "DPI 1600"},
        {Mode::polling, statusDisconnected(), " \u2014", "Polling rate unavailable"},
        {Mode::polling, statusMissing(), " \u2014", "Polling rate unavailable"},
        {Mode::polling, statusEmpty(), " \u2014", "Polling rate unavailable"},
        {Mode::polling, statusPresent(), " 1000 Hz", "Polling rate 1000 hertz"},
        {Mode::iconOnly, statusDisconnected(), "", "No mouse connected"},
        {Mode::iconOnly, statusMissing(), "", "Mouse connected"},
        {Mode::iconOnly, statusEmpty(), "", "Mouse connected"},
        {Mode::iconOnly, statusPresent(), "", "Connected to MX Master 3S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)) + " / " + c.accessibility);
        const auto strings = menuBarStatusStrings(c.values, c.mode);
        EXPECT_EQ(strings.title, c.title);
        EXPECT_EQ(strings.accessibilityText, c.accessibility);
    }
}

TEST(MenuBarStatusStringsTest, ValuesShowAsReportedWithoutGrouping) {
    // Out-of-range values such as 140 or -3 are shown as reported, not clamped, and large numbers
    // get no separators.
    MenuBarStatusValues values{true, 140, std::string("M"), 12000, 8000};
    EXPECT_EQ(menuBarStatusStrings(values, Mode::battery).title, " 140%");
    EXPECT_EQ(menuBarStatusStrings(values, Mode::dpi).title, " 12000 dpi");
    EXPECT_EQ(menuBarStatusStrings(values, Mode::polling).accessibilityText, "Polling rate 8000 hertz");
    values.batteryPercent = -3;
    EXPECT_EQ(menuBarStatusStrings(values, Mode::battery).accessibilityText, "Battery -3 percent");
    // A value of 0 is a value, not a missing one.
    values.batteryPercent = 0;
    EXPECT_EQ(menuBarStatusStrings(values, Mode::battery).title, " 0%");
}

// The tooltip is "Korvel:" followed by the title, which already begins with a space, then a
// newline and the spoken text. With an empty title, as in icon-only mode, the colon is dropped.
TEST(MenuBarStatusStringsTest, ToolTipCarriesTitleAndAccessibilityText) {
    EXPECT_EQ(statusItemToolTip(menuBarStatusStrings(statusPresent(), Mode::battery)),
              "Korvel: 85%\nBattery 85 percent");
    EXPECT_EQ(statusItemToolTip(menuBarStatusStrings(statusDisconnected(), Mode::dpi)),
              "Korvel: \u2014\nDPI unavailable");
    EXPECT_EQ(statusItemToolTip(menuBarStatusStrings(statusPresent(), Mode::iconOnly)),
              "Korvel\nConnected to MX Master 3S");
}

// The key holds only the level clamped to 0 through 100, so 101 and 250 share one image and -5
// shares one with 0; no level gives "mouse".
TEST(MenuBarImageKeyTest, DependsOnlyOnTheClampedLevel) {
    const std::vector<std::pair<std::optional<int64_t>, std::string>> cases{
        {std::nullopt, "mouse"}, {0, "battery:0"},     {49, "battery:49"},   {50, "battery:50"},
        {100, "battery:100"},    {101, "battery:100"}, {250, "battery:100"}, {-5, "battery:0"},
    };
    for (const auto& [level, key] : cases) EXPECT_EQ(menuBarImageKey(level), key) << level.value_or(-999);
}

// The boundaries are 15, 35, 65 and 90. A level below 15, including a negative one, gives
// battery.0, and any level of 90 or more gives battery.100.
TEST(BatterySymbolNameTest, Thresholds) {
    const std::vector<std::pair<std::optional<int64_t>, std::string>> cases{
        {std::nullopt, "computermouse"},
        {-1, "battery.0"},
        {0, "battery.0"},
        {14, "battery.0"},
        {15, "battery.25"},
        {34, "battery.25"},
        {35, "battery.50"},
        {64, "battery.50"},
        {65, "battery.75"},
        {89, "battery.75"},
        {90, "battery.100"},
        {100, "battery.100"},
        {130, "battery.100"},
    };
    for (const auto& [level, name] : cases) EXPECT_EQ(batterySymbolName(level), name) << level.value_or(-999);
}

TEST(BatteryGlyphGeometryTest, AtDesignSizeTheShapesSitWhereDesigned) {
    using Rect = BatteryGlyphGeometry::Rect;
    // At the 22 by 11 design size the scale is 1, so these rectangles are the design coordinates
    // themselves; at level 50 the fill is half of its full width of 14.
    const auto glyph = batteryGlyphGeometry(50, 22, 11);
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->body, (Rect{0.75, 0.75, 18, 9.5}));
    EXPECT_DOUBLE_EQ(glyph->bodyCornerRadius, 2);
    EXPECT_DOUBLE_EQ(glyph->bodyLineWidth, 1.25);
    EXPECT_EQ(glyph->terminal, (Rect{19.5, 3.25, 1.75, 4.5}));
    EXPECT_DOUBLE_EQ(glyph->terminalCornerRadius, 0.75);
    ASSERT_TRUE(glyph->level);
    EXPECT_EQ(*glyph->level, (Rect{2.75, 2.75, 7, 5.5}));
    EXPECT_DOUBLE_EQ(glyph->levelCornerRadius, 1);
}

TEST(BatteryGlyphGeometryTest, FillWidthFollowsTheClampedLevel) {
    // The fill width is 14 times the level clamped to 0 through 100, divided by 100. For example,
    // 25 gives 3.5 and 99 gives 13.86. A level of 0 or below gives no fill rectangle at all.
    const std::vector<std::pair<int64_t, std::optional<double>>> cases{
        {0, std::nullopt}, {-20, std::nullopt}, {1, 0.14}, {25, 3.5}, {99, 13.86}, {100, 14}, {180, 14},
    };
    for (const auto& [level, width] : cases) {
        SCOPED_TRACE(level);
        const auto glyph = batteryGlyphGeometry(level, 22, 11);
        ASSERT_TRUE(glyph);
        ASSERT_EQ(glyph->level.has_value(), width.has_value());
        if (width) {
            EXPECT_NEAR(glyph->level->width, *width, 1e-9);
        }
    }
}

TEST(BatteryGlyphGeometryTest, ScalesUniformlyAndCentresInOtherSizes) {
    // Twice the design height in a wide destination: scale 2, centred across.
    const auto glyph = batteryGlyphGeometry(100, 64, 22);
    ASSERT_TRUE(glyph);
    EXPECT_DOUBLE_EQ(glyph->body.x, 10 + 1.5);
    EXPECT_DOUBLE_EQ(glyph->body.y, 1.5);
    EXPECT_DOUBLE_EQ(glyph->body.width, 36);
    EXPECT_DOUBLE_EQ(glyph->bodyLineWidth, 2.5);
    ASSERT_TRUE(glyph->level);
    EXPECT_DOUBLE_EQ(glyph->level->width, 28);
    EXPECT_DOUBLE_EQ(glyph->terminal.x + glyph->terminal.width, 10 + 42.5);
}

// A width or height that is zero, negative or NaN gives no geometry.
TEST(BatteryGlyphGeometryTest, NothingIsDrawnWithoutArea) {
    EXPECT_FALSE(batteryGlyphGeometry(50, 0, 11));
    EXPECT_FALSE(batteryGlyphGeometry(50, 22, 0));
    EXPECT_FALSE(batteryGlyphGeometry(50, -22, 11));
    EXPECT_FALSE(batteryGlyphGeometry(50, std::nan(""), 11));
}

// The six entries keep this order. The separator has an empty title and shortcut, and only
// Settings and Quit have shortcut keys.
TEST(StatusMenuEntriesTest, TitlesShortcutsAndActionsInOrder) {
    const auto entries = statusMenuEntries();
    ASSERT_EQ(entries.size(), 6u);
    const std::vector<std::tuple<std::string, std::string, StatusMenuAction>> expected{
        {"Settings\u2026", ",", StatusMenuAction::openSettings},
        {"Download Latest Version\u2026", "", StatusMenuAction::openLatestDownload},
        {"Email Diagnostics\u2026", "", StatusMenuAction::reportIssue},
        {"Show Korvel in File Manager", "", StatusMenuAction::showRunningAppInFileManager},
        {"", "", StatusMenuAction::separator},
        {"Quit Korvel", "q", StatusMenuAction::quit},
    };
    for (std::size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(entries[index].title, std::get<0>(expected[index]));
        EXPECT_EQ(entries[index].shortcutKey, std::get<1>(expected[index]));
        EXPECT_EQ(entries[index].action, std::get<2>(expected[index]));
    }
}

} // namespace korvel::menu_bar_status_test

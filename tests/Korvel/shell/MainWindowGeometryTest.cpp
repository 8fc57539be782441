/*
 * Checks the pure geometry helpers that size and place the main window against the screen's
 * visible area. fittedContentSize caps a wanted content size to that area, fittedWindowFrame puts
 * a frame of the given size near the current origin while keeping it inside the area, and
 * framesDiffer tells a real move or resize from sub-pixel rounding. A missing visible area
 * (std::nullopt) turns off all capping and clamping.
 */
#include "Korvel/shell/MainWindowGeometry.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvel::main_window_geometry_test {
namespace {

using namespace MainWindowGeometry;

// Width and height are capped separately: the 600-pixel-tall screen cuts only the height, and the
// 800-pixel-wide one cuts only the width. With no screen, the default size of 860 by 640 comes
// back unchanged.
TEST(MainWindowGeometryTest, ContentSizeIsAtMostTheVisibleArea) {
    const struct {
        const char* name;
        std::optional<WindowRect> visible;
        WindowSize fitted;
    } cases[] = {
        {"large screen", WindowRect{0, 0, 1920, 1050}, {860, 640}},
        {"short screen", WindowRect{0, 0, 1280, 600}, {860, 600}},
        {"narrow screen", WindowRect{0, 0, 800, 1000}, {800, 640}},
        {"no screen", std::nullopt, {860, 640}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fittedContentSize(defaultContentSize, c.visible), c.fitted) << c.name;
    }
}

// Screen coordinates with y pointing down: the visible area starts under a 30-pixel top panel.
TEST(MainWindowGeometryTest, WindowFittingTable) {
    const WindowRect visible{0, 30, 1280, 770}; // right 1280, bottom 800
    const struct {
        const char* name;
        WindowRect current;
        WindowSize size;
        std::optional<WindowRect> visible;
        // Only the current frame's origin matters; its size is replaced by the size field. Trace
        // "past the right edge": 600 + 860 = 1460 is past 1280, so x becomes 1280 - 860 = 420.
        // Trace "below": 400 + 640 = 1040 is past 800, so y becomes 800 - 640 = 160.
        WindowRect fitted;
    } cases[] = {
        {"inside: keeps the top-left corner", {100, 100, 420, 440}, {860, 640}, visible, {100, 100, 860, 640}},
        {"same frame stays", {100, 100, 860, 640}, {860, 640}, visible, {100, 100, 860, 640}},
        {"past the right edge moves left", {600, 100, 420, 440}, {860, 640}, visible, {420, 100, 860, 640}},
        {"left of the area moves right", {-50, 100, 860, 640}, {860, 640}, visible, {0, 100, 860, 640}},
        {"below the area moves up", {100, 400, 420, 440}, {860, 640}, visible, {100, 160, 860, 640}},
        {"above the area moves down", {100, 10, 860, 640}, {860, 640}, visible, {100, 30, 860, 640}},
        {"past right and bottom", {1000, 700, 420, 440}, {860, 640}, visible, {420, 160, 860, 640}},
        {"wider than the area: left edge wins", {100, 100, 860, 640}, {1400, 640}, visible, {0, 100, 1400, 640}},
        {"taller than the area: top edge wins", {100, 100, 860, 640}, {860, 900}, visible, {100, 30, 860, 900}},
        {"no screen: not clamped", {-50, 5000, 420, 440}, {860, 640}, std::nullopt, {-50, 5000, 860, 640}},
        {"area off the origin",
         {2000, 100, 420, 440},
         {860, 640},
         WindowRect{1280, 0, 1920, 1080},
         {2000, 100, 860, 640}},
        {"area off the origin, left of it",
         {1000, 100, 420, 440},
         {860, 640},
         WindowRect{1280, 0, 1920, 1080},
         {1280, 100, 860, 640}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fitted = fittedWindowFrame(c.current, c.size, c.visible);
        EXPECT_EQ(fitted, c.fitted);
        // The containment checks hold only when the size fits the area; a wider or taller window
        // pins its left or top edge, so its right or bottom edge spills out.
        if (c.visible && c.size.width <= c.visible->width && c.size.height <= c.visible->height) {
            EXPECT_GE(fitted.x, c.visible->x);
            EXPECT_GE(fitted.y, c.visible->y);
            EXPECT_LE(fitted.right(), c.visible->right());
            EXPECT_LE(fitted.bottom(), c.visible->bottom());
        }
    }
}

// Both helpers in sequence: the content is first cut to 860 by 600, and then y = 200 is moved up
// because 200 + 600 = 800 is past the bottom at 24 + 600 = 624, so y = 624 - 600 = 24.
TEST(MainWindowGeometryTest, OnAShortScreenTheFittedWindowLiesInsideTheVisibleArea) {
    const WindowRect visible{0, 24, 1280, 600};
    const auto content = fittedContentSize(defaultContentSize, visible);
    const auto fitted = fittedWindowFrame({300, 200, 420, 440}, content, visible);
    EXPECT_EQ(fitted, (WindowRect{300, 24, 860, 600}));
}

// Each coordinate may differ by less than 0.5 and the frames still count as equal: 0.49 off is
// ignored, while exactly 0.5 off in x or in height counts as a change.
TEST(MainWindowGeometryTest, DifferencesUnderHalfAPixelAreRounding) {
    const WindowRect frame{100, 100, 860, 640};
    EXPECT_FALSE(framesDiffer(frame, frame));
    EXPECT_FALSE(framesDiffer(frame, {100.49, 99.51, 860.4, 640.49}));
    EXPECT_TRUE(framesDiffer(frame, {100.5, 100, 860, 640}));
    EXPECT_TRUE(framesDiffer(frame, {100, 100, 860, 639.5}));
}

} // namespace
} // namespace korvel::main_window_geometry_test

#pragma once

#include <optional>

namespace korvel {

// Window geometry in screen coordinates whose y axis points down (Qt's): (x, y) is the top-left
// corner.
struct WindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const WindowRect&) const = default;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

namespace MainWindowGeometry {

// The main window's content: a fixed width and a height between the two limits; it opens at the
// default size. While the onboarding shows, the window has its own size and no limits.
inline constexpr WindowSize minimumContentSize{860, 480};
inline constexpr WindowSize maximumContentSize{860, 860};
inline constexpr WindowSize defaultContentSize{860, 640};
inline constexpr WindowSize onboardingContentSize{420, 440};

// The content size to ask for: the requested one, each side at most the visible area's; unchanged
// without a screen.
WindowSize fittedContentSize(WindowSize requested, const std::optional<WindowRect>& visibleArea);

// Where a window frame of `frameSize` goes: it keeps the top-left corner of `currentFrame`, then is
// pushed inside the visible area, right edge before left and bottom before top, so that for a
// frame larger than the screen the left and top edges win. Without a screen it is not clamped.
WindowRect fittedWindowFrame(const WindowRect& currentFrame, WindowSize frameSize,
                             const std::optional<WindowRect>& visibleArea);

// True when some side of the frames differs by half a pixel or more: smaller differences are
// rounding and leave the window alone.
bool framesDiffer(const WindowRect& a, const WindowRect& b);

} // namespace MainWindowGeometry

} // namespace korvel

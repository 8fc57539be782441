/*
 * Fits the main window to the screen. It caps the content size to the visible area, moves the
 * frame inside it, and ignores differences under half a pixel when deciding whether a frame
 * changed.
 */
#include "Korvel/shell/MainWindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace korvel::MainWindowGeometry {

WindowSize fittedContentSize(WindowSize requested, const std::optional<WindowRect>& visibleArea) {
    if (!visibleArea) return requested;
    // This only caps each side; it never raises a side to the minimum content size.
    return {std::min(requested.width, visibleArea->width), std::min(requested.height, visibleArea->height)};
}

WindowRect fittedWindowFrame(const WindowRect& currentFrame, WindowSize frameSize,
                             const std::optional<WindowRect>& visibleArea) {
    WindowRect frame{currentFrame.x, currentFrame.y, frameSize.width, frameSize.height};
    if (!visibleArea) return frame;
    const WindowRect& visible = *visibleArea;
    // Each later step overrides the earlier one, so the left and top edges win.
    if (frame.right() > visible.right()) frame.x = visible.right() - frame.width;
    // For example, with a visible area at x 0 that is 800 wide and a frame 1000 wide at x 100: the
    // right edge at 1100 moves x to -200, then this step sets x to 0, leaving the frame past the
    // right edge.
    if (frame.x < visible.x) frame.x = visible.x;
    if (frame.bottom() > visible.bottom()) frame.y = visible.bottom() - frame.height;
    if (frame.y < visible.y) frame.y = visible.y;
    return frame;
}

bool framesDiffer(const WindowRect& a, const WindowRect& b) {
    // A move of 0.4 on every side gives false, while 0.5 on any one side gives true.
    return std::abs(a.x - b.x) >= 0.5 || std::abs(a.y - b.y) >= 0.5 || std::abs(a.width - b.width) >= 0.5 ||
           std::abs(a.height - b.height) >= 0.5;
}

} // namespace korvel::MainWindowGeometry

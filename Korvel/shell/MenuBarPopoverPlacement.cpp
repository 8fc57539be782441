/*
 * Places the popover's top-left corner under its anchor and flips it above when the screen has no
 * room below, then clamps it onto the screen.
 */
#include "Korvel/shell/MenuBarPopoverPlacement.h"

#include <algorithm>

namespace korvel {

MenuBarPopoverPlacement::Point MenuBarPopoverPlacement::origin(const Rect& anchor, const Point& cursor, int width,
                                                               int height, const Rect& screen) {
    const Rect under = anchor.isEmpty() ? Rect{cursor.x, cursor.y, 0, 0} : anchor;
    // Integer halves truncate. Anchor {100, 0, 20, 24} with width 280 gives x = 100 + 10 - 140 =
    // -30, which the screen {0, 0, 1920, 1080} clamps to 0.
    int x = under.x + under.width / 2 - width / 2;
    int y = under.y + under.height;
    const int screenBottom = screen.y + screen.height;
    // It flips only when the popover overflows the bottom and also fits above the anchor. If it
    // fits neither way it stays below, and the clamp pulls it up.
    if (y + height > screenBottom && under.y - height >= screen.y) y = under.y - height;
    // Right and bottom first, so that left and top win.
    x = std::max(screen.x, std::min(x, screen.x + screen.width - width));
    y = std::max(screen.y, std::min(y, screenBottom - height));
    return {x, y};
}

} // namespace korvel

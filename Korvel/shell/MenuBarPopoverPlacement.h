#pragma once

namespace korvel {

// Where the popover window goes, in screen coordinates with y pointing down.
struct MenuBarPopoverPlacement {
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool isEmpty() const { return width <= 0 || height <= 0; }
        bool operator==(const Rect&) const = default;
    };
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };

    // The top-left corner of a popover of `width` x `height`: centred under `anchor` (the tray icon),
    // or above it when the screen has no room below (a panel at the bottom); at the cursor when the
    // anchor is empty. The result is kept on `screen`, whose left and top edges win when the popover
    // is larger than the screen.
    static Point origin(const Rect& anchor, const Point& cursor, int width, int height, const Rect& screen);
};

} // namespace korvel

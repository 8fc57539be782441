#pragma once

#include "Korvel/shell/MainWindowGeometry.h"

#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace korvel {

inline QSize toQSize(WindowSize size) { return {static_cast<int>(size.width), static_cast<int>(size.height)}; }

// The main view's limits on the window: a fixed width of 860 and a height from 480 to 860.
// Repeating it changes nothing; the onboarding's window has no limits.
void applyMainWindowLimits(QWidget& window);

// Gives the window the content size `contentSize`, at most the available area's, keeping its
// top-left corner and then pushing it inside the area (left and top edges win); without an area
// (no screen) the size is taken as asked and the window is not moved. A change under half a pixel
// leaves the window alone.
void fitWindowToScreen(QWidget& window, const std::optional<QRect>& availableGeometry,
                       QSize contentSize = toQSize(MainWindowGeometry::defaultContentSize));
// The same on the available area of the window's own screen, if it has one.
void fitWindowToItsScreen(QWidget& window, QSize contentSize = toQSize(MainWindowGeometry::defaultContentSize));

} // namespace korvel

#pragma once

#include "Korvel/shell/MainWindowSection.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

class QPainter;
class QRectF;

namespace korvel {

// Draws the system symbol `name` in `color` inside `box`; an unknown name draws nothing.
void drawMainWindowSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color);

// The symbol from the desktop's icon theme where it has one, else drawn.
QIcon mainWindowSymbolIcon(std::string_view name, const QColor& color, int size, qreal rotationDegrees = 0);

// A sidebar tile: the section's symbol in white or black over a rounded square of its tint.
QPixmap mainWindowSectionTile(MainWindowSection section, const QColor& accent, int size);

} // namespace korvel

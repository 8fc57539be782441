#pragma once

#include "Korvel/shell/ContrastingForeground.h"
#include "Korvel/shell/ControlColor.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace korvel {

// The text styles of the shared controls, relative to the application font.
enum class ControlTextStyle {
    callout,
    caption,
    caption2,
};

QFont controlFont(const QFont& base, ControlTextStyle style, QFont::Weight weight);

// A colour role against the palette in use (its disabled group for a disabled widget).
QColor resolvedControlColor(const ControlColor& color, const QPalette& palette,
                            QPalette::ColorGroup group = QPalette::Active);

ContrastingForeground::RGB rgbOf(const QColor& color);

} // namespace korvel

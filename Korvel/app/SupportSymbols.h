#pragma once

#include <QColor>
#include <QPixmap>

#include <string>

namespace korvel {

// The symbols of the About page and the onboarding ("folder", "globe", "envelope",
// "arrow.up.right", "computermouse.fill") drawn here; any other name as the shared controls draw it.
QPixmap supportSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio = 1);

} // namespace korvel

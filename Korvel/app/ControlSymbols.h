#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string>

namespace korvel {

// A symbol of the shared controls by its symbol name: the desktop theme's icon where the theme has
// one, else a glyph drawn here in `tint`.
QIcon controlSymbolIcon(const std::string& symbolName, const QColor& tint);

// The same as a pixmap `size` device-independent pixels square.
QPixmap controlSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio = 1);

// The glyph drawn here, `size` device-independent pixels square.
QPixmap drawnControlSymbol(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio = 1);

} // namespace korvel

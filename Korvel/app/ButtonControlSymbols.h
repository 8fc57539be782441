#pragma once

#include <QPixmap>

#include <string>

class QColor;

namespace korvel {

// The Buttons page's symbols (the control kinds, the overview strip, edit), drawn here in `tint`,
// `size` device-independent pixels square; any other name as the shared controls draw it.
QPixmap buttonControlSymbolPixmap(const std::string& symbolName, const QColor& tint, int size,
                                  qreal devicePixelRatio = 1);

} // namespace korvel

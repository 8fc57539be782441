/*
 * Draws the toolbar and sidebar symbols with QPainter on a 16-unit grid that scales to any box.
 * mainWindowSymbolIcon uses the desktop theme's icon when a mapped name exists there, and
 * otherwise falls back to drawMainWindowSymbol. mainWindowSectionTile puts a section's symbol on a
 * gradient square of its tint and picks white or black for contrast.
 */
#include "Korvel/app/MainWindowSymbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>
#include <map>

namespace korvel {

namespace {

// The freedesktop names that stand for the symbols of the toolbar.
const char* themeNameForMainWindowSymbol(std::string_view name) {
    // Only these four symbols can come from the theme; every other name is drawn by
    // drawMainWindowSymbol.
    static const std::map<std::string_view, const char*> names = {
        {"arrow.clockwise", "view-refresh"},
        {"checkmark", "object-select"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"xmark", "process-stop"},
    };
    const auto found = names.find(name);
    return found == names.end() ? nullptr : found->second;
}

// The tint's double components are narrowed to float for QColor::fromRgbF.
QColor mainWindowTintQColor(MainWindowTintColor color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue));
}

} // namespace

void drawMainWindowSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale so the grid fits a box that is not square. Example: a 32 by
    // 24 box scales by 1.5 and centres the symbol.
    const qreal s = std::min(box.width(), box.height());
    painter.translate(box.center());
    painter.scale(s / 16.0, s / 16.0);
    // Drawn on a 16 by 16 grid centred on the origin.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "arrow.clockwise") {
        // Qt measures arc angles in sixteenths of a degree. The arc starts at 80° and sweeps 300°
        // clockwise, leaving a gap near the top where the arrowhead goes.
        painter.drawArc(QRectF(-5.5, -5.5, 11, 11), 80 * 16, -300 * 16);
        QPainterPath head;
        head.moveTo(0.5, -8);
        head.lineTo(3.5, -5.6);
        head.lineTo(0.4, -3.2);
        painter.drawPath(head);
    } else if (name == "checkmark") {
        // Only the checkmark uses a wider stroke. The pen is a local copy, so it has to be set on
        // the painter again.
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF({{-5.5, 0.5}, {-1.5, 4.5}, {5.5, -4.5}}));
    } else if (name == "exclamationmark.triangle") {
        QPainterPath triangle;
        triangle.moveTo(0, -6.5);
        triangle.lineTo(7, 6);
        triangle.lineTo(-7, 6);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.drawLine(QPointF(0, -2.5), QPointF(0, 1.5));
        painter.drawPoint(QPointF(0, 4));
    } else if (name == "xmark") {
        painter.drawLine(QPointF(-5, -5), QPointF(5, 5));
        painter.drawLine(QPointF(5, -5), QPointF(-5, 5));
    } else if (name == "computermouse") {
        painter.drawRoundedRect(QRectF(-4.5, -7, 9, 14), 4.5, 4.5);
        painter.drawLine(QPointF(0, -4.5), QPointF(0, -2));
    } else if (name == "slider.horizontal.3") {
        // Three rails, each with a filled knob at a different position.
        for (const qreal y : {-4.5, 0.0, 4.5}) painter.drawLine(QPointF(-6.5, y), QPointF(6.5, y));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(-2.5, -4.5), 1.6, 1.6);
        painter.drawEllipse(QPointF(3, 0), 1.6, 1.6);
        painter.drawEllipse(QPointF(-0.5, 4.5), 1.6, 1.6);
    } else if (name == "cursorarrow.click.2") {
        QPainterPath arrow;
        arrow.moveTo(-2, -3);
        arrow.lineTo(6, 2);
        arrow.lineTo(2, 2.8);
        arrow.lineTo(4, 7);
        arrow.lineTo(2.6, 7.6);
        arrow.lineTo(0.6, 3.6);
        arrow.lineTo(-2, 6);
        arrow.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(arrow);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(-4, -4.5), QPointF(-6.5, -7));
        painter.drawLine(QPointF(-2, -6), QPointF(-2.5, -8));
        painter.drawLine(QPointF(-5.5, -2), QPointF(-7.5, -2.5));
    } else if (name == "person.2") {
        painter.drawEllipse(QPointF(-2.5, -3), 2.5, 2.5);
        painter.drawArc(QRectF(-7, 1, 9, 9), 0, 180 * 16);
        painter.drawEllipse(QPointF(3.5, -2.5), 2, 2);
        painter.drawArc(QRectF(1, 2, 7, 7), 0, 150 * 16);
    } else if (name == "gearshape") {
        painter.drawEllipse(QPointF(0, 0), 2, 2);
        // Eight teeth 45° apart; save and restore undo each rotation before the next tooth is
        // drawn.
        for (int tooth = 0; tooth < 8; ++tooth) {
            painter.save();
            painter.rotate(tooth * 45);
            painter.drawLine(QPointF(0, -5), QPointF(0, -7));
            painter.restore();
        }
        painter.drawEllipse(QPointF(0, 0), 5, 5);
    } else if (name == "info.circle") {
        painter.drawEllipse(QPointF(0, 0), 7, 7);
        painter.drawLine(QPointF(0, -0.5), QPointF(0, 4));
        painter.setBrush(color);
        painter.drawEllipse(QPointF(0, -3.5), 0.9, 0.9);
    }
    // Undoes the translation, scale, pen and brush, so the caller's painter is left as it was.
    painter.restore();
}

QIcon mainWindowSymbolIcon(std::string_view name, const QColor& color, int size, qreal rotationDegrees) {
    QIcon themed;
    // The theme icon is used only when the current theme has that name.
    if (const char* themeName = themeNameForMainWindowSymbol(name); themeName && QIcon::hasThemeIcon(themeName)) {
        themed = QIcon::fromTheme(themeName);
    }
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Translating, rotating and translating back turns the drawing about the pixmap's centre.
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(rotationDegrees);
    painter.translate(-size / 2.0, -size / 2.0);
    const QRectF box(0, 0, size, size);
    if (!themed.isNull()) {
        // A theme icon is drawn as it comes, so `color` affects only drawn symbols.
        painter.drawPixmap(box.toRect(), themed.pixmap(size, size));
    } else {
        drawMainWindowSymbol(painter, name, box, color);
    }
    painter.end();
    return QIcon(pixmap);
}

QPixmap mainWindowSectionTile(MainWindowSection section, const QColor& accent, int size) {
    // The section's tint is resolved against the accent colour passed in.
    const auto tintValue = tintColor(tint(section), {accent.redF(), accent.greenF(), accent.blueF()});
    const QColor tintQColor = mainWindowTintQColor(tintValue);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size);
    // The top of the tile is 15% lighter and fades to the plain tint at the bottom.
    gradient.setColorAt(0, tintQColor.lighter(115));
    gradient.setColorAt(1, tintQColor);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, size, size), 6, 6);
    // White when prefersWhiteForeground accepts the tint with the 3.0 argument, otherwise black.
    const QColor foreground = prefersWhiteForeground(tintValue, 3.0) ? Qt::white : Qt::black;
    // The symbol box is inset 18% on each side; for a 28-pixel tile that is a box 17.92 wide
    // starting at 5.04.
    drawMainWindowSymbol(painter, symbolName(section), QRectF(size * 0.18, size * 0.18, size * 0.64, size * 0.64),
                         foreground);
    painter.end();
    return pixmap;
}

} // namespace korvel

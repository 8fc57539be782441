/*
 * Renders a small set of line icons with QPainter into a square transparent pixmap scaled for the
 * device pixel ratio. Names it does not draw are passed on to controlSymbolPixmap. Every
 * coordinate is a fraction of the side s, so each shape scales with the requested size.
 */
#include "Korvel/app/SupportSymbols.h"

#include "Korvel/app/ControlSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace korvel {
namespace {

// False for a name drawn elsewhere.
bool drawSupportSymbol(QPainter& painter, const std::string& name, const QColor& tint, qreal s) {
    // The stroke grows with the size but never goes below 1.1. For example, s = 16 gives 1.2,
    // while s = 12 would give 0.9 and is raised to 1.1.
    const qreal line = std::max<qreal>(1.1, s * 0.075);
    const QPen pen(tint, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "folder") {
        // A folder with its tab on the upper left, as file managers draw one.
        painter.drawPolygon(
            QPolygonF({QPointF(s * 0.08, s * 0.22), QPointF(s * 0.4, s * 0.22), QPointF(s * 0.48, s * 0.34),
                       QPointF(s * 0.92, s * 0.34), QPointF(s * 0.92, s * 0.8), QPointF(s * 0.08, s * 0.8)}));
        // A line below the tab marks off the folder's front.
        painter.drawLine(QPointF(s * 0.08, s * 0.42), QPointF(s * 0.92, s * 0.42));
    } else if (name == "globe") {
        const QRectF disc(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
        painter.drawEllipse(disc);
        // The narrower inner ellipse draws the meridian, and the three lines below draw the
        // equator and two parallels.
        painter.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.8));
        painter.drawLine(QPointF(s * 0.1, s / 2), QPointF(s * 0.9, s / 2));
        painter.drawLine(QPointF(s * 0.17, s * 0.3), QPointF(s * 0.83, s * 0.3));
        painter.drawLine(QPointF(s * 0.17, s * 0.7), QPointF(s * 0.83, s * 0.7));
    } else if (name == "envelope") {
        painter.drawRoundedRect(QRectF(s * 0.08, s * 0.22, s * 0.84, s * 0.56), s * 0.06, s * 0.06);
        // The open V from the top corners draws the envelope's flap.
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.1, s * 0.25), QPointF(s * 0.5, s * 0.55), QPointF(s * 0.9, s * 0.25)}));
    } else if (name == "arrow.up.right") {
        painter.drawLine(QPointF(s * 0.25, s * 0.75), QPointF(s * 0.75, s * 0.25));
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.35, s * 0.25), QPointF(s * 0.75, s * 0.25), QPointF(s * 0.75, s * 0.65)}));
    } else if (name == "computermouse.fill") {
        QPainterPath body;
        body.addRoundedRect(QRectF(s * 0.26, s * 0.06, s * 0.48, s * 0.88), s * 0.24, s * 0.24);
        QPainterPath wheel;
        wheel.addRoundedRect(QRectF(s * 0.47, s * 0.18, s * 0.06, s * 0.16), s * 0.03, s * 0.03);
        // Filled rather than stroked. The wheel is subtracted from the body, so it shows as a
        // transparent slot in the tint.
        painter.fillPath(body.subtracted(wheel), tint);
    } else {
        return false;
    }
    return true;
}

} // namespace

QPixmap supportSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    // The backing store is in device pixels: size 16 at ratio 2 gives 32×32. setDevicePixelRatio
    // then lets painting use 16-unit logical coordinates.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The int size becomes the qreal s that every shape is scaled by.
    if (drawSupportSymbol(painter, symbolName, tint, size)) return pixmap;
    // Painting on this pixmap is ended before falling back, and the fallback returns a pixmap of
    // its own while this one is dropped.
    painter.end();
    return controlSymbolPixmap(symbolName, tint, size, devicePixelRatio);
}

} // namespace korvel

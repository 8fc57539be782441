#include "Korvel/app/ControlSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace korvel {
namespace {

// Only theme icons whose meaning and colour match the symbol: a tinted symbol keeps its tint.
const char* themeIconName(const std::string& symbolName) {
    static const std::map<std::string, const char*> names = {
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"checkmark.circle.fill", "emblem-ok"},
        {"clock", "appointment-soon"},
    };
    const auto found = names.find(symbolName);
    return found == names.end() ? nullptr : found->second;
}

// An exclamation mark centred in a box `s` wide: a bar and a dot.
QPainterPath exclamationPath(qreal s, qreal top, qreal bottom) {
    QPainterPath path;
    const qreal w = s * 0.12;
    const qreal dotTop = bottom - w;
    path.addRoundedRect(QRectF(s / 2 - w / 2, top, w, dotTop - top - w * 0.9), w / 2, w / 2);
    path.addEllipse(QRectF(s / 2 - w / 2, dotTop, w, w));
    return path;
}

QPainterPath handPath(qreal s) {
    const qreal fingerWidth = s * 0.13;
    const qreal gap = s * 0.045;
    const qreal left = s * 0.24;
    const qreal tops[] = {0.16, 0.05, 0.07, 0.17};
    QPainterPath hand;
    hand.addRoundedRect(QRectF(left, s * 0.42, 4 * fingerWidth + 3 * gap, s * 0.54), s * 0.2, s * 0.2);
    for (int i = 0; i < 4; ++i) {
        QPainterPath finger;
        const qreal x = left + i * (fingerWidth + gap);
        finger.addRoundedRect(QRectF(x, s * tops[i], fingerWidth, s * 0.6 - s * tops[i]), fingerWidth / 2,
                              fingerWidth / 2);
        hand = hand.united(finger);
    }
    QTransform thumbTilt;
    thumbTilt.translate(left + fingerWidth * 0.4, s * 0.72);
    thumbTilt.rotate(-40);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-fingerWidth / 2, -s * 0.36, fingerWidth, s * 0.38), fingerWidth / 2, fingerWidth / 2);
    return hand.united(thumbTilt.map(thumb));
}

// The line symbols of the pages' buttons and notices; false for a name it does not draw.
bool drawPageSymbol(QPainter& painter, const std::string& name, const QPen& pen, qreal s) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "arrow.clockwise") {
        const QRectF ring(s * 0.18, s * 0.18, s * 0.64, s * 0.64);
        painter.drawArc(ring, 100 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(s * 0.44, s * 0.06);
        head.lineTo(s * 0.62, s * 0.19);
        head.lineTo(s * 0.44, s * 0.32);
        painter.drawPath(head);
    } else if (name == "checkmark") {
        QPainterPath check;
        check.moveTo(s * 0.2, s * 0.52);
        check.lineTo(s * 0.42, s * 0.74);
        check.lineTo(s * 0.8, s * 0.28);
        painter.drawPath(check);
    } else if (name == "xmark") {
        painter.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
        painter.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
    } else if (name == "exclamationmark.triangle") {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.1);
        triangle.lineTo(s * 0.92, s * 0.86);
        triangle.lineTo(s * 0.08, s * 0.86);
        triangle.closeSubpath();
        painter.drawPath(triangle);
        painter.fillPath(exclamationPath(s, s * 0.36, s * 0.76), pen.color());
    } else if (name == "gear") {
        const QPointF centre(s / 2, s / 2);
        for (int tooth = 0; tooth < 8; ++tooth) {
            QTransform turn;
            turn.translate(centre.x(), centre.y());
            turn.rotate(tooth * 45);
            painter.drawLine(turn.map(QPointF(0, -s * 0.28)), turn.map(QPointF(0, -s * 0.42)));
        }
        painter.drawEllipse(centre, s * 0.27, s * 0.27);
        painter.drawEllipse(centre, s * 0.09, s * 0.09);
    } else if (name == "computermouse") {
        painter.drawRoundedRect(QRectF(s * 0.26, s * 0.08, s * 0.48, s * 0.84), s * 0.24, s * 0.24);
        painter.drawLine(QPointF(s / 2, s * 0.2), QPointF(s / 2, s * 0.34));
    } else {
        return false;
    }
    return true;
}

void drawSymbol(QPainter& painter, const std::string& name, const QColor& tint, qreal s) {
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = std::max<qreal>(1.2, s * 0.09);
    QPen pen(tint, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF circle(line / 2 + s * 0.04, line / 2 + s * 0.04, s - line - s * 0.08, s - line - s * 0.08);
    if (name == "hand.raised.fill" || name == "hand.raised") {
        if (name == "hand.raised.fill") {
            painter.fillPath(handPath(s), tint);
        } else {
            painter.setPen(QPen(tint, std::max<qreal>(1.0, s * 0.07)));
            painter.drawPath(handPath(s));
        }
    } else if (name == "exclamationmark.circle") {
        painter.setPen(pen);
        painter.drawEllipse(circle);
        painter.fillPath(exclamationPath(s, s * 0.25, s * 0.75), tint);
    } else if (name == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.06);
        triangle.lineTo(s * 0.97, s * 0.9);
        triangle.lineTo(s * 0.03, s * 0.9);
        triangle.closeSubpath();
        painter.fillPath(triangle.subtracted(exclamationPath(s, s * 0.34, s * 0.8)), tint);
    } else if (name == "checkmark.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, s, s));
        QPainterPath check;
        check.moveTo(s * 0.28, s * 0.52);
        check.lineTo(s * 0.44, s * 0.68);
        check.lineTo(s * 0.73, s * 0.35);
        QPainterPathStroker stroker;
        stroker.setWidth(s * 0.12);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(disc.subtracted(stroker.createStroke(check)), tint);
    } else if (name == "clock") {
        painter.setPen(pen);
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
        painter.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.7, s / 2));
    } else if (!drawPageSymbol(painter, name, pen, s)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(circle);
    }
}

} // namespace

QPixmap drawnControlSymbol(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, symbolName, tint, size);
    return pixmap;
}

QPixmap controlSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    const char* themeName = themeIconName(symbolName);
    if (themeName && QIcon::hasThemeIcon(QString::fromLatin1(themeName)))
        return QIcon::fromTheme(QString::fromLatin1(themeName)).pixmap(QSize(size, size), devicePixelRatio);
    return drawnControlSymbol(symbolName, tint, size, devicePixelRatio);
}

QIcon controlSymbolIcon(const std::string& symbolName, const QColor& tint) {
    QIcon fallback;
    for (const int size : {12, 16, 24, 32}) fallback.addPixmap(drawnControlSymbol(symbolName, tint, size));
    const char* themeName = themeIconName(symbolName);
    return themeName ? QIcon::fromTheme(QString::fromLatin1(themeName), fallback) : fallback;
}

} // namespace korvel

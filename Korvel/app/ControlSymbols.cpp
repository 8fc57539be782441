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
    } else {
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

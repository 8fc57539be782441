/*
 * Turns symbol names into icons and pixmaps for the shared controls, drawing each glyph with
 * QPainter on a square of side s in device-independent pixels. controlSymbolPixmap and
 * controlSymbolIcon first try a desktop theme icon for the few names themeIconName maps. Otherwise
 * they use drawnControlSymbol, which paints on a transparent pixmap scaled for the device pixel
 * ratio. drawSymbol draws some names itself, then tries the command, page and profile drawers in
 * turn, and draws a filled circle for a name none of them knows. Every coordinate is a fraction of
 * s, so each glyph scales with the requested size.
 */
#include "Korvel/app/ControlSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace korvel {
namespace {

// Only theme icons whose meaning and colour match the symbol: a tinted symbol keeps its tint.
const char* themeIconName(const std::string& symbolName) {
    // Built once on first use; a name not in the map gives null, and the caller then draws the
    // glyph.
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
    // Bar width is 12% of s, and the bar stops 0.9 w above the dot. For example, with s 20, top 5
    // and bottom 15: w is 2.4, the dot spans 12.6 to 15, and the bar spans 5 to 10.44.
    const qreal w = s * 0.12;
    const qreal dotTop = bottom - w;
    path.addRoundedRect(QRectF(s / 2 - w / 2, top, w, dotTop - top - w * 0.9), w / 2, w / 2);
    path.addEllipse(QRectF(s / 2 - w / 2, dotTop, w, w));
    return path;
}

// The palm, four fingers of different heights and the thumb are united into one outline, so
// stroking it shows no inner overlap lines.
QPainterPath handPath(qreal s) {
    const qreal fingerWidth = s * 0.13;
    const qreal gap = s * 0.045;
    const qreal left = s * 0.24;
    const qreal tops[] = {0.16, 0.05, 0.07, 0.17};
    QPainterPath hand;
    // The palm is exactly as wide as four fingers and the three gaps between them.
    hand.addRoundedRect(QRectF(left, s * 0.42, 4 * fingerWidth + 3 * gap, s * 0.54), s * 0.2, s * 0.2);
    for (int i = 0; i < 4; ++i) {
        QPainterPath finger;
        const qreal x = left + i * (fingerWidth + gap);
        finger.addRoundedRect(QRectF(x, s * tops[i], fingerWidth, s * 0.6 - s * tops[i]), fingerWidth / 2,
                              fingerWidth / 2);
        hand = hand.united(finger);
    }
    QTransform thumbTilt;
    // The thumb is built with its base at the origin. It is rotated 40 degrees counter-clockwise
    // on screen, then moved to the palm's lower left.
    thumbTilt.translate(left + fingerWidth * 0.4, s * 0.72);
    thumbTilt.rotate(-40);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-fingerWidth / 2, -s * 0.36, fingerWidth, s * 0.38), fingerWidth / 2, fingerWidth / 2);
    return hand.united(thumbTilt.map(thumb));
}

// An open circle turning clockwise with its head at the top, inside `box`.
QPainterPath clockwiseArrowPath(const QRectF& box, qreal line) {
    QPainterPath arc;
    // Qt arc angles run counter-clockwise from three o'clock. Sweeping -290 from 30 goes clockwise
    // and ends at 100 degrees, just past the top, leaving a 70 degree gap on the upper right.
    arc.arcMoveTo(box, 30);
    arc.arcTo(box, 30, -290);
    QPainterPathStroker stroker;
    stroker.setWidth(line);
    stroker.setCapStyle(Qt::RoundCap);
    // The stroke is turned into a fillable area so it can be united with the head, or cut out of a
    // disc.
    QPainterPath arrow = stroker.createStroke(arc);
    const qreal head = line * 1.9;
    // The head sits on the top of the box and points right, the way the clockwise arc moves there.
    const QPointF tip(box.center().x() + head * 1.1, box.top());
    QPainterPath triangle;
    triangle.moveTo(tip);
    triangle.lineTo(box.center().x() - head * 0.2, box.top() - head);
    triangle.lineTo(box.center().x() - head * 0.2, box.top() + head);
    triangle.closeSubpath();
    return arrow.united(triangle);
}

QPainterPath gearPath(qreal s) {
    QPainterPath gear;
    const QPointF centre(s / 2, s / 2);
    gear.addEllipse(centre, s * 0.33, s * 0.33);
    for (int tooth = 0; tooth < 8; ++tooth) {
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(tooth * 45.0);
        QPainterPath box;
        // Each tooth reaches from 0.47 s to 0.27 s from the centre, so it overlaps the 0.33 s body
        // and merges with it; rotating about the centre places the eight teeth 45 degrees apart.
        box.addRoundedRect(QRectF(-s * 0.08, -s * 0.47, s * 0.16, s * 0.2), s * 0.03, s * 0.03);
        gear = gear.united(turn.map(box));
    }
    QPainterPath hole;
    hole.addEllipse(centre, s * 0.13, s * 0.13);
    // The hole is cut after the teeth are united, so nothing fills it back in.
    return gear.subtracted(hole);
}

// The symbols of the receiver menu and the issue banner; false for a name it does not know.
bool drawCommandSymbol(QPainter& painter, const std::string& name, const QColor& tint, qreal s, const QPen& pen,
                       const QRectF& circle) {
    const qreal line = pen.widthF();
    if (name == "ellipsis.circle") {
        painter.setPen(pen);
        painter.drawEllipse(circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        // Three dots across the middle at 30%, 50% and 70% of the width.
        for (const qreal x : {0.3, 0.5, 0.7}) painter.drawEllipse(QPointF(s * x, s / 2), s * 0.06, s * 0.06);
    } else if (name == "plus") {
        painter.setPen(pen);
        painter.drawLine(QPointF(s / 2, s * 0.15), QPointF(s / 2, s * 0.85));
        painter.drawLine(QPointF(s * 0.15, s / 2), QPointF(s * 0.85, s / 2));
    } else if (name == "xmark.circle") {
        painter.setPen(pen);
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
        painter.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
    } else if (name == "trash") {
        painter.setPen(pen);
        painter.drawLine(QPointF(s * 0.14, s * 0.24), QPointF(s * 0.86, s * 0.24));
        painter.drawLine(QPointF(s * 0.4, s * 0.1), QPointF(s * 0.6, s * 0.1));
        QPainterPath can;
        can.moveTo(s * 0.22, s * 0.3);
        can.lineTo(s * 0.28, s * 0.9);
        can.lineTo(s * 0.72, s * 0.9);
        can.lineTo(s * 0.78, s * 0.3);
        painter.drawPath(can);
        painter.drawLine(QPointF(s * 0.42, s * 0.42), QPointF(s * 0.43, s * 0.76));
        painter.drawLine(QPointF(s * 0.58, s * 0.42), QPointF(s * 0.57, s * 0.76));
    } else if (name == "arrow.clockwise") {
        const QRectF box(s * 0.16, s * 0.18, s * 0.68, s * 0.68);
        // Filled, not stroked, because the arrow path is already the outline of a stroke.
        painter.fillPath(clockwiseArrowPath(box, line), tint);
    } else if (name == "arrow.clockwise.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, s, s));
        const QRectF box(s * 0.25, s * 0.28, s * 0.5, s * 0.5);
        // The arrow is cut out of the disc, so it shows whatever lies behind the pixmap.
        painter.fillPath(disc.subtracted(clockwiseArrowPath(box, s * 0.1)), tint);
    } else if (name == "gear") {
        painter.fillPath(gearPath(s), tint);
    } else if (name == "doc.on.doc" || name == "doc.on.clipboard") {
        // The document symbols use a thinner pen than drawSymbol's, but never under 1 pixel.
        painter.setPen(QPen(tint, std::max<qreal>(1.0, s * 0.075), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (name == "doc.on.doc") {
            // The page behind shows only where the front page does not cover it.
            QPainterPath back;
            back.addRoundedRect(QRectF(s * 0.14, s * 0.08, s * 0.5, s * 0.62), s * 0.08, s * 0.08);
            QPainterPath front;
            front.addRoundedRect(QRectF(s * 0.36, s * 0.3, s * 0.5, s * 0.62), s * 0.08, s * 0.08);
            QPainterPathStroker stroker;
            stroker.setWidth(painter.pen().widthF());
            stroker.setJoinStyle(Qt::RoundJoin);
            QPainterPath cover;
            // The cover is the front page grown by the default line width on every side, which
            // leaves a small gap between the back page's stroke and the front outline.
            cover.addRoundedRect(QRectF(s * 0.36, s * 0.3, s * 0.5, s * 0.62).adjusted(-line, -line, line, line),
                                 s * 0.1, s * 0.1);
            painter.fillPath(stroker.createStroke(back).subtracted(cover), tint);
            painter.fillPath(stroker.createStroke(front), tint);
        } else {
            painter.drawRoundedRect(QRectF(s * 0.18, s * 0.14, s * 0.64, s * 0.78), s * 0.08, s * 0.08);
            // The tint brush fills the clip at the top; the lines drawn after it use only the pen.
            painter.setBrush(tint);
            painter.drawRoundedRect(QRectF(s * 0.35, s * 0.06, s * 0.3, s * 0.14), s * 0.04, s * 0.04);
            painter.drawLine(QPointF(s * 0.32, s * 0.46), QPointF(s * 0.68, s * 0.46));
            painter.drawLine(QPointF(s * 0.32, s * 0.64), QPointF(s * 0.58, s * 0.64));
        }
    } else if (name == "envelope.badge") {
        painter.setPen(QPen(tint, std::max<qreal>(1.0, s * 0.075), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(s * 0.06, s * 0.3, s * 0.72, s * 0.54), s * 0.06, s * 0.06);
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.08, s * 0.33), QPointF(s * 0.42, s * 0.6), QPointF(s * 0.76, s * 0.33)}));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        // A filled badge dot at the upper right, drawn over the envelope's corner.
        painter.drawEllipse(QPointF(s * 0.8, s * 0.24), s * 0.16, s * 0.16);
    } else {
        return false;
    }
    return true;
}

// The line symbols of the pages' buttons and notices; false for a name it does not draw.
bool drawPageSymbol(QPainter& painter, const std::string& name, const QPen& pen, qreal s) {
    // Every page symbol is stroked with the caller's pen and no fill, except for parts filled
    // explicitly in the pen colour.
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "checkmark") {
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
        // The exclamation mark is filled inside the stroked triangle, not cut out of it.
        painter.fillPath(exclamationPath(s, s * 0.36, s * 0.76), pen.color());
    } else if (name == "computermouse") {
        painter.drawRoundedRect(QRectF(s * 0.26, s * 0.08, s * 0.48, s * 0.84), s * 0.24, s * 0.24);
        painter.drawLine(QPointF(s / 2, s * 0.2), QPointF(s / 2, s * 0.34));
    } else if (name == "lock.shield") {
        QPainterPath shield;
        shield.moveTo(s / 2, s * 0.06);
        shield.lineTo(s * 0.86, s * 0.2);
        shield.cubicTo(s * 0.86, s * 0.6, s * 0.7, s * 0.82, s / 2, s * 0.94);
        shield.cubicTo(s * 0.3, s * 0.82, s * 0.14, s * 0.6, s * 0.14, s * 0.2);
        shield.closeSubpath();
        painter.drawPath(shield);
        QPainterPath lockBody;
        lockBody.addRoundedRect(QRectF(s * 0.35, s * 0.46, s * 0.3, s * 0.24), s * 0.04, s * 0.04);
        painter.fillPath(lockBody, pen.color());
        QPen shackle = pen;
        shackle.setWidthF(pen.widthF() * 0.75);
        painter.setPen(shackle);
        // drawArc takes angles in sixteenths of a degree, so 0 to 180 * 16 draws only the upper
        // half, the shackle's loop; the two short lines below it form its legs.
        painter.drawArc(QRectF(s * 0.4, s * 0.3, s * 0.2, s * 0.3), 0, 180 * 16);
        painter.drawLine(QPointF(s * 0.4, s * 0.45), QPointF(s * 0.4, s * 0.48));
        painter.drawLine(QPointF(s * 0.6, s * 0.45), QPointF(s * 0.6, s * 0.48));
    } else {
        return false;
    }
    return true;
}

// The symbols of the profiles page's rows and empty state; false for a name it does not draw.
bool drawProfileSymbol(QPainter& painter, const std::string& name, const QPen& pen, qreal s) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (name == "person.2") {
        // Two heads and shoulders, the one behind offset up and to the right.
        painter.drawEllipse(QPointF(s * 0.64, s * 0.3), s * 0.12, s * 0.12);
        // Only the upper half of each ellipse is drawn as shoulders, so the lower half of the
        // front one, which would fall below s, never shows.
        painter.drawArc(QRectF(s * 0.44, s * 0.5, s * 0.44, s * 0.4), 0, 180 * 16);
        painter.drawEllipse(QPointF(s * 0.38, s * 0.4), s * 0.14, s * 0.14);
        painter.drawArc(QRectF(s * 0.12, s * 0.62, s * 0.52, s * 0.44), 0, 180 * 16);
    } else if (name == "target") {
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.4, s * 0.4);
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.22, s * 0.22);
        painter.setBrush(pen.color());
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.05, s * 0.05);
    } else if (name == "waveform") {
        const qreal heights[] = {0.2, 0.5, 0.8, 0.45, 0.65, 0.3};
        for (int bar = 0; bar < 6; ++bar) {
            // Bars start at 0.14 s and are 0.144 s apart, so the sixth sits at 0.86 s and the row
            // is centred; each bar is centred vertically at its own height.
            const qreal x = s * (0.14 + 0.144 * bar);
            const qreal half = s * heights[bar] / 2;
            painter.drawLine(QPointF(x, s / 2 - half), QPointF(x, s / 2 + half));
        }
    } else if (name == "app") {
        painter.drawRoundedRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), s * 0.2, s * 0.2);
    } else if (name == "pencil") {
        QPainterPath pencil;
        pencil.moveTo(s * 0.18, s * 0.82);
        pencil.lineTo(s * 0.24, s * 0.6);
        pencil.lineTo(s * 0.66, s * 0.18);
        pencil.lineTo(s * 0.82, s * 0.34);
        pencil.lineTo(s * 0.4, s * 0.76);
        pencil.closeSubpath();
        painter.drawPath(pencil);
        // The line across the pencil near its tip.
        painter.drawLine(QPointF(s * 0.24, s * 0.6), QPointF(s * 0.4, s * 0.76));
    } else {
        return false;
    }
    return true;
}

void drawSymbol(QPainter& painter, const std::string& name, const QColor& tint, qreal s) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The default line is 9% of s but at least 1.2. For example, s 12 gives 1.2 instead of 1.08,
    // and s 24 gives 2.16.
    const qreal line = std::max<qreal>(1.2, s * 0.09);
    QPen pen(tint, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The circle is inset by half a line plus 4% of s, so its stroke stays inside the square. With
    // s 24, it spans 2.04 to 21.96, and the stroke's outer edge reaches 23.04.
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
        // The exclamation mark is cut out of the filled triangle rather than painted over it.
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
        // The check is cut out of the filled disc rather than drawn on top.
        painter.fillPath(disc.subtracted(stroker.createStroke(check)), tint);
    } else if (name == "clock") {
        painter.setPen(pen);
        painter.drawEllipse(circle);
        painter.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.25));
        painter.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.7, s / 2));
    } else if (!drawCommandSymbol(painter, name, tint, s, pen, circle) && !drawPageSymbol(painter, name, pen, s) &&
               !drawProfileSymbol(painter, name, pen, s)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(circle);
    }
}

} // namespace

QPixmap drawnControlSymbol(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    // The pixmap holds size times the ratio in physical pixels. For example, 16 at a ratio of 2
    // gives 32 by 32, while painting stays in device-independent units of 16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, symbolName, tint, size);
    return pixmap;
}

QPixmap controlSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    const char* themeName = themeIconName(symbolName);
    // The theme icon is used only when the name is mapped and the current theme has that icon; in
    // any other case the glyph is drawn in the tint.
    if (themeName && QIcon::hasThemeIcon(QString::fromLatin1(themeName)))
        return QIcon::fromTheme(QString::fromLatin1(themeName)).pixmap(QSize(size, size), devicePixelRatio);
    return drawnControlSymbol(symbolName, tint, size, devicePixelRatio);
}

QIcon controlSymbolIcon(const std::string& symbolName, const QColor& tint) {
    QIcon fallback;
    // The fallback holds drawn glyphs at four sizes at a ratio of 1, and QIcon picks the nearest.
    // It is built even when a theme name exists, so it covers a theme that lacks the icon.
    for (const int size : {12, 16, 24, 32}) fallback.addPixmap(drawnControlSymbol(symbolName, tint, size));
    const char* themeName = themeIconName(symbolName);
    return themeName ? QIcon::fromTheme(QString::fromLatin1(themeName), fallback) : fallback;
}

} // namespace korvel

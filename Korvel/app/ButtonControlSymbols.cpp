/*
 * Renders named button symbols into a transparent square pixmap at the requested device pixel
 * ratio. Each shape is drawn in the tint colour on a size-by-size logical canvas, with coordinates
 * given as fractions of the side so the symbol scales; most parts are outlines and a few are
 * filled. Names not drawn here fall through to controlSymbolPixmap, which makes its own pixmap.
 */
#include "Korvel/app/ButtonControlSymbols.h"

#include "Korvel/app/ControlSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

// A pointing hand: the index finger up (tilted left for the left button), three folded fingers.
void drawButtonPointingHand(QPainter& painter, qreal s, qreal tilt) {
    // save and restore keep the rotation from affecting later drawing on the same painter.
    painter.save();
    // Translating to the centre, rotating and translating back turns the hand about the canvas
    // centre; with Qt's y axis pointing down, a tilt of -20 turns it 20 degrees anticlockwise.
    painter.translate(s / 2, s / 2);
    painter.rotate(tilt);
    painter.translate(-s / 2, -s / 2);
    // The finger bar runs from 6% to 56% of the height, and the palm below overlaps it from 44%.
    painter.drawRoundedRect(QRectF(s * 0.4, s * 0.06, s * 0.16, s * 0.5), s * 0.08, s * 0.08);
    painter.drawRoundedRect(QRectF(s * 0.28, s * 0.44, s * 0.46, s * 0.48), s * 0.14, s * 0.14);
    painter.drawLine(QPointF(s * 0.56, s * 0.58), QPointF(s * 0.74, s * 0.58));
    painter.restore();
}

// Draws a shaft from 14% to 86% of the side at height y, with a 45-degree head whose legs are 20%
// of the side on each end that is asked for.
void drawButtonArrow(QPainter& painter, qreal s, qreal y, bool left, bool right) {
    painter.drawLine(QPointF(s * 0.14, y), QPointF(s * 0.86, y));
    const qreal head = s * 0.2;
    if (left) {
        painter.drawLine(QPointF(s * 0.14, y), QPointF(s * 0.14 + head, y - head));
        painter.drawLine(QPointF(s * 0.14, y), QPointF(s * 0.14 + head, y + head));
    }
    if (right) {
        painter.drawLine(QPointF(s * 0.86, y), QPointF(s * 0.86 - head, y - head));
        painter.drawLine(QPointF(s * 0.86, y), QPointF(s * 0.86 - head, y + head));
    }
}

// False for a name it does not draw.
bool drawButtonPageSymbol(QPainter& painter, const std::string& name, const QColor& tint, qreal s) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen scales with the symbol but never drops below 1.2 logical pixels. Example: s = 16
    // gives 16 × 0.085 = 1.36, while s = 12 gives 1.02, which is raised to 1.2.
    const qreal line = std::max<qreal>(1.2, s * 0.085);
    painter.setPen(QPen(tint, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Shapes are outlines by default; the branches that fill something set the brush themselves.
    painter.setBrush(Qt::NoBrush);
    if (name == "hand.point.up.left") {
        drawButtonPointingHand(painter, s, -20);
    } else if (name == "hand.point.up") {
        drawButtonPointingHand(painter, s, 0);
    } else if (name == "hand.tap") {
        drawButtonPointingHand(painter, s, 0);
        // Qt arc angles are in sixteenths of a degree, so this is a 120-degree arc starting at 30
        // degrees, drawn above the fingertip.
        painter.drawArc(QRectF(s * 0.24, s * 0.0, s * 0.48, s * 0.3), 30 * 16, 120 * 16);
    } else if (name == "arrow.left") {
        drawButtonArrow(painter, s, s / 2, true, false);
    } else if (name == "arrow.right") {
        drawButtonArrow(painter, s, s / 2, false, true);
    } else if (name == "arrow.left.and.right") {
        drawButtonArrow(painter, s, s / 2, true, true);
    } else if (name == "circle.circle") {
        // Two concentric rings, with radii of 40% and 18% of the side.
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.4, s * 0.4);
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.18, s * 0.18);
    } else if (name == "circle") {
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.38, s * 0.38);
    } else if (name == "hand.draw") {
        QPainterPath stroke;
        stroke.moveTo(s * 0.1, s * 0.7);
        stroke.cubicTo(s * 0.3, s * 0.3, s * 0.5, s * 0.9, s * 0.9, s * 0.35);
        painter.drawPath(stroke);
        // After the stroke is drawn, the brush switches to the tint so the dot at the stroke's end
        // is filled; its radius equals the pen width.
        painter.setBrush(tint);
        painter.drawEllipse(QPointF(s * 0.9, s * 0.35), line, line);
    } else if (name == "hand.thumbsup") {
        // Draws a narrow cuff on the left, then the hand outline as one closed path.
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.46, s * 0.16, s * 0.44), s * 0.04, s * 0.04);
        QPainterPath hand;
        hand.moveTo(s * 0.32, s * 0.48);
        hand.lineTo(s * 0.48, s * 0.1);
        hand.quadTo(s * 0.6, s * 0.12, s * 0.56, s * 0.38);
        hand.lineTo(s * 0.86, s * 0.4);
        hand.quadTo(s * 0.94, s * 0.5, s * 0.84, s * 0.9);
        hand.lineTo(s * 0.32, s * 0.9);
        hand.closeSubpath();
        painter.drawPath(hand);
    } else if (name == "slider.horizontal.3") {
        // Three tracks at 22%, 50% and 78% of the height, each with a knob at a different
        // position; the brush is reset after each knob so only the knobs are filled.
        for (const auto& [y, knob] : {std::pair{0.22, 0.66}, std::pair{0.5, 0.34}, std::pair{0.78, 0.56}}) {
            painter.drawLine(QPointF(s * 0.1, s * y), QPointF(s * 0.9, s * y));
            painter.setBrush(tint);
            painter.drawEllipse(QPointF(s * knob, s * y), s * 0.08, s * 0.08);
            painter.setBrush(Qt::NoBrush);
        }
    } else if (name == "pencil") {
        // The pencil is drawn upright around the origin and rotated 45 degrees about the canvas
        // centre; save and restore keep that transform local.
        painter.save();
        painter.translate(s / 2, s / 2);
        painter.rotate(45);
        painter.drawRect(QRectF(-s * 0.1, -s * 0.42, s * 0.2, s * 0.6));
        QPainterPath tip;
        tip.moveTo(-s * 0.1, s * 0.18);
        tip.lineTo(0, s * 0.4);
        tip.lineTo(s * 0.1, s * 0.18);
        painter.drawPath(tip);
        painter.restore();
    } else if (name == "cursorarrow.click.2") {
        // A closed arrow-cursor outline with its tip at (0.4, 0.36) of the side, followed by two
        // concentric arcs above it.
        QPainterPath cursor;
        cursor.moveTo(s * 0.4, s * 0.36);
        cursor.lineTo(s * 0.4, s * 0.94);
        cursor.lineTo(s * 0.54, s * 0.8);
        cursor.lineTo(s * 0.66, s * 0.96);
        cursor.lineTo(s * 0.74, s * 0.9);
        cursor.lineTo(s * 0.62, s * 0.74);
        cursor.lineTo(s * 0.8, s * 0.72);
        cursor.closeSubpath();
        painter.drawPath(cursor);
        painter.drawArc(QRectF(s * 0.14, s * 0.1, s * 0.52, s * 0.52), 60 * 16, 120 * 16);
        painter.drawArc(QRectF(s * 0.02, s * 0.0, s * 0.76, s * 0.76), 70 * 16, 100 * 16);
    } else {
        // An unknown name tells the caller to use the shared symbol set instead.
        return false;
    }
    return true;
}

} // namespace

QPixmap buttonControlSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    // The backing pixmap holds size × ratio device pixels; once the ratio is set, painting uses
    // logical units. Example: size 16 at ratio 2 is a 32×32 pixmap drawn on as 16×16.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The transparent fill means only the strokes show on any background.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The logical size is passed, which matches the painter's logical coordinate space.
    if (drawButtonPageSymbol(painter, symbolName, tint, size)) return pixmap;
    // Painting on this pixmap stops here and the pixmap is discarded; the fallback draws and
    // returns its own.
    painter.end();
    return controlSymbolPixmap(symbolName, tint, size, devicePixelRatio);
}

} // namespace korvel

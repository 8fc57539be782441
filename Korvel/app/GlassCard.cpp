/*
 * Paints a rounded, outlined card with QPainter and keeps one process-wide reduce-transparency
 * flag. Each new card copies the flag, and changing it pushes the value to every existing card.
 * paintGlassCard can be called without the widget; GlassCard::paintEvent draws it over the whole
 * widget before the frame paints.
 */
#include "Korvel/app/GlassCard.h"

#include "Korvel/app/ControlPalette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace korvel {

void paintGlassCard(QPainter& painter, const QRectF& bounds, const LiquidGlassCardModifier& card,
                    const QPalette& palette) {
    // save/restore leaves the caller's pen, brush and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline straddles the shape's edge; inset by half the line so its outer half is not
    // clipped away at the widget's border.
    const qreal half = LiquidGlassCardModifier::borderWidth / 2;
    const QRectF shape = bounds.adjusted(half, half, -half, -half);
    // The radius is capped at half the shorter side, so a small card becomes a pill. For example,
    // a shape 40 high with cornerRadius 26 gets radius 20.
    const qreal radius = std::min<qreal>(card.cornerRadius, std::min(shape.width(), shape.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);

    QColor fill;
    // Only the regularMaterial background gets the translucent Base fill at 72% alpha; any other
    // background is the opaque AlternateBase colour.
    if (card.background() == LiquidGlassCardModifier::Background::regularMaterial) {
        fill = palette.color(QPalette::Base);
        fill.setAlphaF(0.72f);
    } else {
        fill = palette.color(QPalette::AlternateBase);
    }
    painter.fillPath(path, fill);

    QPen border(resolvedControlColor(LiquidGlassCardModifier::borderColor, palette),
                LiquidGlassCardModifier::borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

namespace {

// Seeds each card made later (see the constructor); it is changed only through
// setDesktopReducesTransparency.
bool glassCardsReduceTransparency = false;

} // namespace

GlassCard::GlassCard(double cornerRadius, QWidget* parent)
    : QFrame(parent),
      card_{cornerRadius, glassCardsReduceTransparency} {
    setFrameShape(QFrame::NoFrame);
    // Lets the corners outside the rounded path show what lies behind the widget.
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassCard::setReduceTransparency(bool reduceTransparency) {
    if (card_.reduceTransparency == reduceTransparency) return;
    card_.reduceTransparency = reduceTransparency;
    update();
}

// An unchanged value returns early, before walking every widget of the application.
void GlassCard::setDesktopReducesTransparency(bool reduceTransparency) {
    if (glassCardsReduceTransparency == reduceTransparency) return;
    glassCardsReduceTransparency = reduceTransparency;
    for (auto* widget : QApplication::allWidgets()) {
        // Subclasses such as KorvelSetupNotice are caught too. A card whose own flag was set
        // differently is overwritten with the desktop value.
        if (auto* card = dynamic_cast<GlassCard*>(widget)) card->setReduceTransparency(reduceTransparency);
    }
}

bool GlassCard::desktopReducesTransparency() { return glassCardsReduceTransparency; }

void GlassCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintGlassCard(painter, QRectF(rect()), card_, palette());
    // The painter is ended before QFrame::paintEvent, which opens its own painter on this widget.
    painter.end();
    QFrame::paintEvent(event);
}

} // namespace korvel

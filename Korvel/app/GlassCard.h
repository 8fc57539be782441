#pragma once

#include "Korvel/shell/LiquidGlassCardModifier.h"

#include <QFrame>
#include <QPalette>
#include <QRectF>

class QPainter;

namespace korvel {

// Paints the card behind content filling `bounds`: a translucent fill (no blur on Linux) or, with
// reduce transparency, a plain one; the hairline outline either way.
void paintGlassCard(QPainter& painter, const QRectF& bounds, const LiquidGlassCardModifier& card,
                    const QPalette& palette);

// A frame drawn as a glass card; put the content in its layout.
class GlassCard : public QFrame {
public:
    explicit GlassCard(double cornerRadius = LiquidGlassCardModifier::standardCornerRadius, QWidget* parent = nullptr);

    const LiquidGlassCardModifier& card() const { return card_; }
    void setReduceTransparency(bool reduceTransparency);

    // The desktop's reduce-transparency preference: every card, those made later too.
    static void setDesktopReducesTransparency(bool reduceTransparency);
    static bool desktopReducesTransparency();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiquidGlassCardModifier card_;
};

} // namespace korvel

/*
 * Draws and drives a chip button that can be selected. The constructor connects clicks to the
 * caller's action, and setSelected stores the new state and notifies assistive technologies.
 * paintEvent takes its fill and text colour from appearance(), which works them out from the
 * palette's Highlight colour. sizeHint and paintEvent measure with the same caption font, so the
 * drawn text fits the size the layout gave the chip.
 */
#include "Korvel/app/KorvelValueChip.h"

#include "Korvel/app/ControlAccessibility.h"
#include "Korvel/app/ControlPalette.h"

#include <QAccessible>
#include <QPainter>

#include <utility>

namespace korvel {
namespace {

// Each padding is added on both sides of the text in sizeHint.
constexpr int chipHorizontalPadding = 9;
constexpr int chipVerticalPadding = 5;
constexpr qreal chipCornerRadius = 6;

QFont chipFont(const QFont& base) { return controlFont(base, ControlTextStyle::caption, QFont::DemiBold); }

} // namespace

KorvelValueChip::KorvelValueChip(const QString& title, bool isSelected, std::function<void()> action,
                                 const QString& spokenLabel, QWidget* parent)
    : QAbstractButton(parent),
      isSelected_(isSelected),
      spokenLabel_(spokenLabel) {
    installControlAccessibility();
    setText(title);
    setAccessibleName(spokenLabel);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The lambda owns the moved action. An empty std::function is checked first, so clicking a
    // chip made without an action does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

void KorvelValueChip::setSelected(bool isSelected) {
    // A repeat of the current state returns here, so it causes no repaint and no accessibility
    // event.
    if (isSelected_ == isSelected) return;
    isSelected_ = isSelected;
    update();
    // Only the selected flag is marked as changed, so assistive technologies re-read just that
    // state.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

KorvelValueChipAppearance KorvelValueChip::appearance() const {
    return KorvelValueChipAppearance::of(isSelected_, rgbOf(palette().color(QPalette::Highlight)));
}

QSize KorvelValueChip::sizeHint() const {
    const QFontMetrics metrics(chipFont(font()));
    // Example: text 30 wide in a font 15 high gives a hint of 48 by 25.
    return {metrics.horizontalAdvance(text()) + 2 * chipHorizontalPadding, metrics.height() + 2 * chipVerticalPadding};
}

void KorvelValueChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled chip takes both its fill and its text colour from the palette's Disabled group.
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const auto look = appearance();
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolvedControlColor(look.fill, palette(), group));
    painter.drawRoundedRect(QRectF(rect()), chipCornerRadius, chipCornerRadius);

    QColor textColor;
    // The appearance's contrast result chooses the text colour: the palette's primary role, or
    // plain white or black.
    switch (look.textColor) {
    case ContrastingForeground::Result::primary:
        textColor = resolvedControlColor({ControlColor::Role::primary}, palette(), group);
        break;
    case ContrastingForeground::Result::white: textColor = Qt::white; break;
    case ContrastingForeground::Result::black: textColor = Qt::black; break;
    }
    painter.setPen(textColor);
    painter.setFont(chipFont(font()));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(resolvedControlColor({ControlColor::Role::accent}, palette(), group), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring is inset by half of its 1.5 pen width, so the whole stroke stays inside the
        // widget's rect.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), chipCornerRadius, chipCornerRadius);
    }
}

} // namespace korvel

/*
 * Draws a setting's apply status as a fixed-size rounded capsule with a coloured dot followed by a
 * word. Both the dot and the word come from SettingStatusBadgeAppearance::of(status). setStatus
 * keeps the accessible name, the size hint and the painting in step. sizeHint and paintEvent use
 * the same padding, dot and spacing constants, so the text drawn always fits the hinted width.
 */
#include "Korvel/app/SettingStatusBadge.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/shell/SettingControlPresentation.h"

#include <QPainter>

#include <utility>

namespace korvel {
namespace {

constexpr int badgeHorizontalPadding = 8;
constexpr int badgeVerticalPadding = 4;
constexpr int badgeDotDiameter = 6;
constexpr int badgeSpacing = 5;
constexpr qreal badgeCornerRadius = 6;

QFont badgeFont(const QFont& base) { return controlFont(base, ControlTextStyle::caption2, QFont::DemiBold); }

} // namespace

SettingStatusBadge::SettingStatusBadge(SettingApplyStatus status, QWidget* parent)
    : QWidget(parent),
      status_(std::move(status)) {
    // With a fixed policy the layout gives the badge exactly its sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(word());
}

void SettingStatusBadge::setStatus(SettingApplyStatus status) {
    // An equal status returns early, without a relayout or repaint.
    if (status_ == status) return;
    status_ = std::move(status);
    setAccessibleName(word());
    // The new word may be wider or narrower, so the layout must ask for sizeHint again.
    updateGeometry();
    update();
}

QString SettingStatusBadge::word() const {
    return QString::fromStdString(SettingStatusBadgeAppearance::of(status_).word);
}

// Example: a word 40 px wide in a font 14 px high gives a width of 6 + 5 + 40 + 2×8 = 67 and a
// height of max(14, 6) + 2×4 = 22.
QSize SettingStatusBadge::sizeHint() const {
    const QFontMetrics metrics(badgeFont(font()));
    const int content = badgeDotDiameter + badgeSpacing + metrics.horizontalAdvance(word());
    return {content + 2 * badgeHorizontalPadding,
            std::max(metrics.height(), badgeDotDiameter) + 2 * badgeVerticalPadding};
}

void SettingStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled badge draws all three colours from the palette's Disabled group.
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const auto look = SettingStatusBadgeAppearance::of(status_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolvedControlColor({ControlColor::Role::quaternaryFill, 0.35}, palette(), group));
    painter.drawRoundedRect(QRectF(rect()), badgeCornerRadius, badgeCornerRadius);

    const qreal centreY = height() / 2.0;
    painter.setBrush(resolvedControlColor(look.dotColor, palette(), group));
    painter.drawEllipse(
        QRectF(badgeHorizontalPadding, centreY - badgeDotDiameter / 2.0, badgeDotDiameter, badgeDotDiameter));
    painter.setPen(resolvedControlColor({ControlColor::Role::secondary}, palette(), group));
    painter.setFont(badgeFont(font()));
    // 8 + 6 + 5 = 19 px from the left, the same offset sizeHint counts before the word.
    const int textLeft = badgeHorizontalPadding + badgeDotDiameter + badgeSpacing;
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, word());
}

} // namespace korvel

/*
 * Draws and drives a slider whose value logic lives in KorvelSliderModel. Keys and mouse drags go
 * to the model, and when the value moves the widget repaints and posts an accessibility
 * value-change event. The track fills the top trackHeight pixels, and the model's value text sits
 * below it. Keyboard focus is accepted only while the slider is enabled.
 */
#include "Korvel/app/KorvelSlider.h"

#include "Korvel/app/ControlAccessibility.h"
#include "Korvel/app/ControlPalette.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace korvel {
namespace {

constexpr int sliderTextSpacing = 8;
constexpr qreal focusRingWidth = 2;
constexpr qreal focusRingRadius = 6;

// Only the four arrow keys are mapped; any other key becomes `other`.
KorvelSliderModel::Key sliderKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Left: return KorvelSliderModel::Key::left;
    case Qt::Key_Right: return KorvelSliderModel::Key::right;
    case Qt::Key_Up: return KorvelSliderModel::Key::up;
    case Qt::Key_Down: return KorvelSliderModel::Key::down;
    default: return KorvelSliderModel::Key::other;
    }
}

QFont sliderValueFont(const QFont& base) { return controlFont(base, ControlTextStyle::caption, QFont::DemiBold); }

} // namespace

KorvelSlider::KorvelSlider(KorvelSliderModel::Binding value, double lower, double upper, double step,
                           std::vector<double> tickValues, std::string accessibilityLabel,
                           std::function<std::string(double)> formatter, QWidget* parent)
    : QWidget(parent),
      model_(std::move(value), lower, upper, step, std::move(tickValues), std::move(accessibilityLabel),
             std::move(formatter)) {
    installControlAccessibility();
    setAccessibleName(QString::fromStdString(model_.accessibilityLabel()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateFocusPolicy();
}

QRectF KorvelSlider::trackRect() const { return QRectF(0, 0, width(), KorvelSliderModel::trackHeight); }

QSize KorvelSlider::sizeHint() const {
    const QFontMetrics metrics(sliderValueFont(font()));
    // Height is the track, the 8 px gap and one text line; 200 is only the preferred width.
    return {200, static_cast<int>(KorvelSliderModel::trackHeight) + sliderTextSpacing + metrics.height()};
}

// Can shrink to 40 px wide but keeps its full height.
QSize KorvelSlider::minimumSizeHint() const { return {40, sizeHint().height()}; }

void KorvelSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const auto color = [&](ControlColor::Role role, double opacity = 1.0) {
        return resolvedControlColor({role, opacity}, palette(), group);
    };
    const QRectF track = trackRect();
    // The model turns the available width into the rail width, filled width, tick positions and
    // thumb position and size.
    const auto layout = model_.layout(track.width());
    const qreal railTop = track.center().y() - KorvelSliderModel::railHeight / 2;
    const qreal radius = KorvelSliderModel::railCornerRadius;

    painter.setPen(Qt::NoPen);
    painter.setBrush(color(ControlColor::Role::secondary, 0.18));
    painter.drawRoundedRect(QRectF(0, railTop, layout.trackWidth, KorvelSliderModel::railHeight), radius, radius);
    // An empty fill is skipped, so no zero-width rounded rect is drawn.
    if (layout.filledWidth > 0) {
        painter.setBrush(color(ControlColor::Role::accent));
        painter.drawRoundedRect(QRectF(0, railTop, layout.filledWidth, KorvelSliderModel::railHeight), radius, radius);
    }
    painter.setBrush(color(ControlColor::Role::secondary, 0.35));
    const qreal tick = KorvelSliderModel::tickDiameter;
    for (const double x : layout.tickX) painter.drawEllipse(QRectF(x, track.center().y() - tick / 2, tick, tick));

    const qreal d = layout.thumbDiameter;
    const QRectF thumb(layout.thumbX, track.center().y() - d / 2, d, d);
    // Shadow: black at alpha 45 (255 × 0.18, truncated), one pixel lower and half a pixel larger
    // on every side than the thumb.
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * 0.18)));
    painter.drawEllipse(thumb.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
    // The primary colour of a dark palette is light; of a light one, dark: the thumb stands out
    // from the rail either way.
    painter.setBrush(color(ControlColor::Role::primary));
    painter.drawEllipse(thumb);

    if (hasFocus()) {
        QPen ring(color(ControlColor::Role::accent), focusRingWidth);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        const qreal inset = focusRingWidth / 2;
        // Inset by half the pen width so the whole ring stays inside the track rect.
        painter.drawRoundedRect(track.adjusted(inset, inset, -inset, -inset), focusRingRadius, focusRingRadius);
    }

    painter.setPen(color(ControlColor::Role::secondary));
    painter.setFont(sliderValueFont(font()));
    // The text box runs from 8 px below the track to the widget's bottom edge.
    const QRectF textRect(0, track.bottom() + sliderTextSpacing, width(),
                          height() - track.bottom() - sliderTextSpacing);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(model_.valueText()));
}

void KorvelSlider::keyPressEvent(QKeyEvent* event) {
    // Kept so that a key the model accepts without moving the value, such as one at a bound, posts
    // no change event.
    const double before = model_.value();
    if (!model_.keyPressed(sliderKeyOf(event->key()), isEnabled())) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (model_.value() != before) valueWritten();
}

void KorvelSlider::mousePressEvent(QMouseEvent* event) {
    // Only a left press inside the track starts a drag. A press on the value text below, or with
    // another button, goes to QWidget.
    if (event->button() != Qt::LeftButton || !trackRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    trackingDrag_ = true;
    // A press moves the value to the cursor at once, before any motion.
    model_.dragChanged(event->position().x(), trackRect().width());
    valueWritten();
}

void KorvelSlider::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a drag started here go to QWidget.
    if (!trackingDrag_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    model_.dragChanged(event->position().x(), trackRect().width());
    valueWritten();
}

void KorvelSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!trackingDrag_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    trackingDrag_ = false;
    // Ends the drag in the model, then repaints.
    model_.dragEnded();
    update();
}

void KorvelSlider::changeEvent(QEvent* event) {
    // Enabling or disabling updates focus acceptance, so a disabled slider cannot be tabbed into.
    if (event->type() == QEvent::EnabledChange) updateFocusPolicy();
    QWidget::changeEvent(event);
}

void KorvelSlider::focusInEvent(QFocusEvent* event) {
    // Repaints on focus in and out so the focus ring appears and disappears.
    update();
    QWidget::focusInEvent(event);
}

void KorvelSlider::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void KorvelSlider::valueWritten() {
    update();
    // The model's new value goes to assistive technology as the value-change event.
    QAccessibleValueChangeEvent change(this, model_.value());
    QAccessible::updateAccessibility(&change);
}

void KorvelSlider::updateFocusPolicy() {
    setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    // A slider disabled while focused gives up focus, so it neither keeps the ring nor takes keys.
    if (!isEnabled() && hasFocus()) clearFocus();
}

} // namespace korvel

/*
 * Registers a Qt accessibility factory that gives KorvelSlider and KorvelValueChip their own
 * accessible interfaces. The slider's interface reports the model's label and formatted value. It
 * also exposes the value interface, so assistive tools can read and set the model's value and see
 * its bounds and step. The chip appears as a button: its name is the chip's spoken label, its
 * selected state comes from its appearance, and its press action clicks it.
 */
#include "Korvel/app/ControlAccessibility.h"

#include "Korvel/app/KorvelSlider.h"
#include "Korvel/app/KorvelValueChip.h"

#include <QAccessibleWidget>

namespace korvel {
namespace {

class KorvelSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit KorvelSliderAccessible(KorvelSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // Qt asks for the value interface through this cast; any other type falls back to the widget's
    // own.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        // Name and value both come from the model, so the spoken value is the formatted text
        // rather than the raw number.
        case QAccessible::Name: return QString::fromStdString(slider()->model().accessibilityLabel());
        case QAccessible::Value: return QString::fromStdString(slider()->model().valueText());
        default: return QAccessibleWidget::text(t);
        }
    }

    QVariant currentValue() const override { return slider()->model().value(); }
    void setCurrentValue(const QVariant& value) override {
        // A disabled slider ignores values set by assistive tools; after a change the widget
        // repaints to show it.
        if (!slider()->isEnabled()) return;
        slider()->model().setValueFromAssistiveTechnology(value.toDouble());
        slider()->update();
    }
    QVariant maximumValue() const override { return slider()->model().upper(); }
    QVariant minimumValue() const override { return slider()->model().lower(); }
    QVariant minimumStepSize() const override { return slider()->model().increment(); }

private:
    // The factory creates this class only for a KorvelSlider, so the static cast holds.
    KorvelSlider* slider() const { return static_cast<KorvelSlider*>(widget()); }
};

class KorvelValueChipAccessible : public QAccessibleWidget {
public:
    explicit KorvelValueChipAccessible(KorvelValueChip* chip) : QAccessibleWidget(chip, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return chip()->spokenLabel();
        case QAccessible::Value: return QString::fromStdString(chip()->appearance().accessibilityValue);
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        // Every chip reports itself as selectable, and it is reported as selected exactly when its
        // appearance has the selected trait.
        state.selectable = true;
        state.selected = chip()->appearance().hasSelectedTrait;
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Only the press action is handled, and only on an enabled chip, through click() as a
        // mouse press would.
        if (action == pressAction() && chip()->isEnabled()) chip()->click();
    }

private:
    KorvelValueChip* chip() const { return static_cast<KorvelValueChip*>(widget()); }
};

QAccessibleInterface* controlAccessibleFactory(const QString&, QObject* object) {
    // The object's real type picks the interface; null for any other object lets Qt use its
    // default.
    if (auto* slider = dynamic_cast<KorvelSlider*>(object)) return new KorvelSliderAccessible(slider);
    if (auto* chip = dynamic_cast<KorvelValueChip*>(object)) return new KorvelValueChipAccessible(chip);
    return nullptr;
}

} // namespace

void installControlAccessibility() {
    // The function-local static runs the lambda once, even across threads, so repeated calls
    // register the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(controlAccessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace korvel

/*
 * Makes assistive technology see an AccessibleSummaryWidget as one static-text element with no
 * children, named by the widget's accessible name. The first widget constructed installs a Qt
 * accessibility factory once for the process. That factory wraps only AccessibleSummaryWidget
 * objects and returns null for all others, so Qt goes on to its other factories.
 */
#include "Korvel/app/AccessibleSummaryWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace korvel {

namespace {

class AccessibleSummary : public QAccessibleWidget {
public:
    explicit AccessibleSummary(QWidget* summary) : QAccessibleWidget(summary, QAccessible::StaticText) {}

    // Reporting no children keeps the labels inside out of the accessibility tree.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        // Only the name is overridden; every other text role comes from QAccessibleWidget.
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* accessibleSummaryFactory(const QString&, QObject* object) {
    if (auto* summary = dynamic_cast<AccessibleSummaryWidget*>(object)) return new AccessibleSummary(summary);
    return nullptr;
}

} // namespace

AccessibleSummaryWidget::AccessibleSummaryWidget(QWidget* parent) : QWidget(parent) {
    // The function-local static makes the install run once, thread-safely, however many widgets
    // are built.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleSummaryFactory);
        return true;
    }();
    (void)installed;
}

} // namespace korvel

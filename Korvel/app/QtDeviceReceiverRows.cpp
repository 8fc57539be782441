/*
 * Builds the receiver's target list as Qt widgets from a TargetSwitcherCard: a capitalised heading
 * above a glass card with one row per target, each showing a symbol, the target's name and
 * subtitle, and either its status pill or a Use button that reports the row's node id to the
 * card's onSelect. A row marked with a divider is followed by an inset hairline. All widgets are
 * built once in the constructor from the card's rows, and nothing here rebuilds them afterwards.
 */
#include "Korvel/app/QtDeviceReceiverRows.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/GlassCard.h"
#include "Korvel/app/QtDeviceTabCards.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace korvel {
namespace {

// Picks a row's trailing control: the row's status pill when it has one, otherwise a Use button.
// The click lambda captures its own copies of onSelect and the node id, so it does not depend on
// the card outliving the button, and `owner` is the connection's context, so the connection ends
// with that widget. An empty onSelect makes the click do nothing.
QWidget* targetRowStatus(const TargetSwitcherCard::Row& row, const TargetSwitcherCard& card, QWidget* owner) {
    if (row.status.pill) return new QtDeviceStatusPill(*row.status.pill);
    auto* use = new QPushButton(TargetSwitcherCard::useTitle);
    use->setFont(controlFont(owner->font(), ControlTextStyle::caption, QFont::Normal));
    use->setAccessibleName(QString::fromStdString(row.status.buttonAccessibilityLabel));
    QObject::connect(use, &QPushButton::clicked, owner, [onSelect = card.onSelect, id = row.node.id] {
        if (onSelect) onSelect(id);
    });
    return use;
}

} // namespace

QtTargetSwitcherCard::QtTargetSwitcherCard(TargetSwitcherCard card, QWidget* parent)
    : QWidget(parent),
      card_(std::move(card)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QFont headingFont = controlFont(font(), ControlTextStyle::caption, QFont::DemiBold);
    headingFont.setCapitalization(QFont::AllUppercase);
    column->addWidget(deviceCardLabel(TargetSwitcherCard::heading, headingFont, true));

    auto* list = new GlassCard(8);
    list->setObjectName(QStringLiteral("targetSwitcherList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The rows are read from card_, the moved-in member, because the constructor argument `card`
    // has been emptied by std::move.
    for (const auto& row : card_.rows()) {
        auto* line = new QWidget;
        // Each row is named "targetRow:" plus its node id, e.g. id "r2" gives "targetRow:r2", so
        // one target's row can be looked up by name.
        line->setObjectName(QString::fromStdString("targetRow:" + row.node.id));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(10, 7, 10, 7);
        layout->setSpacing(10);
        auto* icon = new QLabel;
        icon->setFixedSize(22, 22);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(deviceCardSymbolPixmap(TargetSwitcherCard::rowSymbol,
                                               resolvedControlColor({ControlColor::Role::secondary}, palette()), 15,
                                               devicePixelRatioF()));
        layout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = deviceCardLabel(QString::fromStdString(row.node.name),
                                     controlFont(font(), ControlTextStyle::callout, QFont::DemiBold), false);
        texts->addWidget(name);
        texts->addWidget(deviceCardLabel(QString::fromStdString(row.subtitle),
                                         controlFont(font(), ControlTextStyle::caption2, QFont::Normal), true));
        // Stretch 1 on the text column pushes the status control to the right edge, with at least
        // 8 px kept between the texts and that control.
        layout->addLayout(texts, 1);
        layout->addSpacing(8);
        layout->addWidget(targetRowStatus(row, card_, this), 0, Qt::AlignVCenter);
        rows->addWidget(line);
        // The hairline is a plain HLine frame, which paints with the WindowText role, so setting
        // that role to the secondary colour at 0.25 opacity tints it. The extra layout's left
        // margin of dividerInset starts the line past the row's leading edge.
        if (row.hasDivider) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            QPalette hairline = divider->palette();
            hairline.setColor(QPalette::WindowText,
                              resolvedControlColor({ControlColor::Role::secondary, 0.25}, palette()));
            divider->setPalette(hairline);
            divider->setFixedHeight(1);
            divider->setContentsMargins(0, 0, 0, 0);
            auto* inset = new QHBoxLayout;
            inset->setContentsMargins(static_cast<int>(TargetSwitcherCard::dividerInset), 0, 0, 0);
            inset->addWidget(divider);
            rows->addLayout(inset);
        }
    }
    column->addWidget(list);
}

} // namespace korvel

/*
 * Lays out one row: a column with the title and optional subtitle taking stretch 1, a 16 px gap,
 * then the control, vertically centred and unstretched. The labels are created without a parent
 * and become children of the row when they are added to its layouts; the control does the same.
 */
#include "Korvel/app/KorvelSettingRow.h"

#include "Korvel/app/ControlPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace korvel {

KorvelSettingRow::KorvelSettingRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                                   QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title)),
      control_(control) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 0, 5);
    row->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_->setObjectName(QStringLiteral("settingRowTitle"));
    title_->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Medium));
    texts->addWidget(title_);
    // Without a subtitle, subtitle_ stays null and the title is the column's only entry.
    if (subtitle) {
        subtitle_ = new QLabel(*subtitle);
        subtitle_->setObjectName(QStringLiteral("settingRowSubtitle"));
        const QFont subtitleFont = controlFont(font(), ControlTextStyle::caption2, QFont::Normal);
        subtitle_->setFont(subtitleFont);
        subtitle_->setWordWrap(true);
        subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Two lines at most: the rest is cut below the second line.
        subtitle_->setMaximumHeight(2 * QFontMetrics(subtitleFont).lineSpacing());
        subtitle_->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle_);
    }
    // The texts keep their room before the control is widened.
    row->addLayout(texts, 1);
    row->addSpacing(16);
    // A null control is accepted: the row then holds only its texts.
    if (control_) row->addWidget(control_, 0, Qt::AlignVCenter);
}

} // namespace korvel

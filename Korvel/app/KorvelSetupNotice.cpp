/*
 * Builds a glass card holding one horizontal row: a fixed 24 px frame with a 15 px tinted symbol,
 * the title and message column taking stretch 1, and then each action widget. The labels and
 * actions become children of the card when they are added to its layouts.
 */
#include "Korvel/app/KorvelSetupNotice.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace korvel {
namespace {

constexpr int setupNoticeIconFrame = 24;
constexpr int setupNoticeSymbolSize = 15;

} // namespace

KorvelSetupNotice::KorvelSetupNotice(const QString& title, const QString& message, const std::string& systemImage,
                                     const QColor& tint, const std::vector<QWidget*>& actions, QWidget* parent)
    : GlassCard(LiquidGlassCardModifier::standardCornerRadius, parent),
      title_(new QLabel(title)),
      message_(new QLabel(message)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("setupNoticeIcon"));
    icon->setFixedSize(setupNoticeIconFrame, setupNoticeIconFrame);
    icon->setAlignment(Qt::AlignCenter);
    // The symbol is rendered at the widget's device pixel ratio, taken at construction, so it is
    // sharp on scaled screens.
    icon->setPixmap(controlSymbolPixmap(systemImage, tint, setupNoticeSymbolSize, devicePixelRatioF()));
    icon->setAccessibleName(QString()); // decorative
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_->setObjectName(QStringLiteral("setupNoticeTitle"));
    title_->setFont(controlFont(font(), ControlTextStyle::callout, QFont::DemiBold));
    message_->setObjectName(QStringLiteral("setupNoticeMessage"));
    message_->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    // Only the message is dimmed and wraps; the title stays on one line.
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    // Actions are added in vector order after a 12 px gap and never stretch. An empty vector
    // leaves the text column at the trailing side.
    for (QWidget* action : actions) row->addWidget(action, 0, Qt::AlignVCenter);
}

} // namespace korvel

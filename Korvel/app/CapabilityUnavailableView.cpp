#include "Korvel/app/CapabilityUnavailableView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/shell/SettingControlPresentation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace korvel {

CapabilityUnavailableView::CapabilityUnavailableView(const std::string& message, InputMonitoringActions actions,
                                                     QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel),
      text_(new QLabel) {
    const auto notice = CapabilityUnavailableNotice::of(message);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(7);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    icon_->setObjectName(QStringLiteral("capabilityIcon"));
    const QFont captionFont = controlFont(font(), ControlTextStyle::caption, QFont::Normal);
    const int iconSize = QFontMetrics(captionFont).height();
    icon_->setPixmap(controlSymbolPixmap(notice.symbol, resolvedControlColor(notice.symbolColor, palette()), iconSize,
                                         devicePixelRatioF()));
    icon_->setAccessibleName(QString()); // decorative
    icon_->setProperty("symbolName", QString::fromStdString(notice.symbol));
    line->addWidget(icon_, 0, Qt::AlignVCenter);

    text_->setObjectName(QStringLiteral("capabilityText"));
    text_->setText(QString::fromStdString(notice.text));
    text_->setFont(captionFont);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setMaximumHeight(2 * QFontMetrics(captionFont).lineSpacing());
    text_->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(text_, 1);
    column->addLayout(line);

    if (notice.showsEnableButton) {
        button_ = new QPushButton(
            controlSymbolIcon(CapabilityUnavailableNotice::enableButtonSymbol, palette().color(QPalette::ButtonText)),
            QString::fromUtf8(CapabilityUnavailableNotice::enableButtonTitle));
        button_->setObjectName(QStringLiteral("enableInputMonitoringButton"));
        button_->setDefault(true); // the prominent look
        button_->setFont(captionFont);
        connect(button_, &QPushButton::clicked, this, [actions = std::move(actions)] {
            if (actions.requestAccess) actions.requestAccess();
            if (actions.openSettings) actions.openSettings();
        });
        column->addWidget(button_, 0, Qt::AlignLeft);
    }
}

namespace {

void showUdevRuleWindow(const char* title, const std::string& instructions, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(title),
                                QString::fromStdString(instructions), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setModal(false);
    box->show();
}

} // namespace

void showInputMonitoringSettings(QWidget* parent) {
    showUdevRuleWindow(InputMonitoringSettings::title, InputMonitoringSettings::instructions(), parent);
}

void showInputAccessSettings(QWidget* parent) {
    showUdevRuleWindow(InputAccessSettings::title, InputAccessSettings::instructions(), parent);
}

} // namespace korvel

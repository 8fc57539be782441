/*
 * Builds a Qt card widget over a TelemetryIssueBanner model and keeps it in step with that model.
 * The constructor lays out a header (icon, title, subtitle), one action button, a checkable
 * disclosure, and a details area that holds the plain-text message and three support buttons. It
 * then subscribes to the model so that any field change calls render(). render() rewrites every
 * label, button look and visibility from the model's kind, message and showsDetails flag, so the
 * widgets keep no state of their own. User input runs the other way: the toggle and buttons call
 * setShowsDetails or perform on the model, and its change notice comes back through render().
 */
#include "Korvel/app/QtTelemetryIssueBanner.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/GlassCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace korvel {
namespace {

// Side of the square icon label in pixels; render() also uses it as the upper limit for the drawn
// symbol's size.
constexpr int bannerIconFrame = 22;

// QString::fromStdString reads the model's bytes as UTF-8.
QString bannerText(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// model_ is built from environment_ after that member has been moved in, which needs environment_
// declared before model_; the header declares them in that order. The button pointers start null
// and are filled by makeButton, which needs this widget's font.
QtTelemetryIssueBanner::QtTelemetryIssueBanner(PageEnvironment environment, std::string message, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      model_(std::make_unique<TelemetryIssueBanner>(environment_, std::move(message))),
      icon_(new QLabel),
      title_(new QLabel),
      subtitle_(new QLabel),
      actionButton_(nullptr),
      detailsToggle_(new QToolButton),
      details_(new QWidget),
      message_(new QLabel),
      copyRuleCommandsButton_(nullptr),
      copyDebugInfoButton_(nullptr),
      emailDiagnosticsButton_(nullptr) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // addWidget on outer reparents the card to this widget, so the card and everything laid out
    // inside it are owned and destroyed with the banner.
    auto* card = new GlassCard(LiquidGlassCardModifier::standardCornerRadius);
    card->setObjectName(QStringLiteral("telemetryIssueCard"));
    outer->addWidget(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    // Computed once and shared by the subtitle and the message, so both use the same secondary
    // text size.
    const QFont captionFont = controlFont(font(), ControlTextStyle::caption, QFont::Normal);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    icon_->setObjectName(QStringLiteral("telemetryIssueIcon"));
    icon_->setFixedSize(bannerIconFrame, bannerIconFrame);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName(QString()); // decorative
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_->setObjectName(QStringLiteral("telemetryIssueTitle"));
    title_->setFont(controlFont(font(), ControlTextStyle::callout, QFont::DemiBold));
    subtitle_->setObjectName(QStringLiteral("telemetryIssueSubtitle"));
    subtitle_->setFont(captionFont);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    column->addLayout(header);

    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    // Refresh is only a placeholder here. makeButton wires both refresh and openSettings to a
    // handler that asks the model's kind at click time, so this one button performs whichever of
    // the two the current kind calls for.
    actionButton_ = makeButton("telemetryIssueAction", TelemetryIssueBanner::Action::refresh);
    actionRow->addWidget(actionButton_);
    actionRow->addStretch(1);
    column->addLayout(actionRow);

    detailsToggle_->setObjectName(QStringLiteral("telemetryIssueDetailsToggle"));
    detailsToggle_->setText(QString::fromUtf8(TelemetryIssueBanner::detailsLabel));
    detailsToggle_->setCheckable(true);
    detailsToggle_->setAutoRaise(true);
    // A disclosure, not a toggle button: no pressed look while open.
    detailsToggle_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 1px; }"));
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Medium));
    detailsToggle_->setForegroundRole(QPalette::PlaceholderText);
    {
        // The tool button draws its text in ButtonText.
        QPalette secondary = detailsToggle_->palette();
        secondary.setColor(QPalette::ButtonText, secondary.color(QPalette::PlaceholderText));
        detailsToggle_->setPalette(secondary);
    }
    // The toggle only reports to the model. The arrow and details_'s visibility change when the
    // model's notice reaches render().
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool shows) { model_->setShowsDetails(shows); });
    column->addWidget(detailsToggle_, 0, Qt::AlignLeft);

    details_->setObjectName(QStringLiteral("telemetryIssueDetails"));
    auto* detailsColumn = new QVBoxLayout(details_);
    detailsColumn->setContentsMargins(0, 4, 0, 0);
    detailsColumn->setSpacing(8);
    message_->setObjectName(QStringLiteral("telemetryIssueMessage"));
    message_->setFont(captionFont);
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty message still takes its line.
    message_->setMinimumHeight(QFontMetrics(captionFont).height());
    detailsColumn->addWidget(message_);
    auto* detailButtons = new QHBoxLayout;
    detailButtons->setSpacing(8);
    copyRuleCommandsButton_ =
        makeButton("telemetryIssueCopyRuleCommands", TelemetryIssueBanner::Action::copyRuleCommands);
    copyDebugInfoButton_ = makeButton("telemetryIssueCopyDebugInfo", TelemetryIssueBanner::Action::copyDebugInfo);
    emailDiagnosticsButton_ =
        makeButton("telemetryIssueEmailDiagnostics", TelemetryIssueBanner::Action::emailDiagnostics);
    detailButtons->addWidget(copyRuleCommandsButton_);
    detailButtons->addWidget(copyDebugInfoButton_);
    detailButtons->addWidget(emailDiagnosticsButton_);
    detailButtons->addStretch(1);
    detailsColumn->addLayout(detailButtons);
    column->addWidget(details_);

    // Subscribed only after every widget exists, because the callback calls render(), which
    // dereferences all of them. The Field argument is ignored: any change redraws everything. The
    // direct render() then draws the starting state before any change arrives.
    observation_ = model_->observe([this](TelemetryIssueBanner::Field) { render(); });
    render();
}

// Ends the subscription before any member or child widget is torn down, so a late notice from the
// model cannot reach render() on half-destroyed widgets.
QtTelemetryIssueBanner::~QtTelemetryIssueBanner() { observation_.reset(); }

// The widgets are not touched here. The model's change notice redraws them, and showsDetails keeps
// its value.
void QtTelemetryIssueBanner::setMessage(std::string message) { model_->setMessage(std::move(message)); }

// The button is created without a parent and gains one when a layout in this widget takes it.
// Using this as the connection's context ends the connection together with the banner.
QPushButton* QtTelemetryIssueBanner::makeButton(const char* objectName, TelemetryIssueBanner::Action action) {
    auto* button = new QPushButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    if (action == TelemetryIssueBanner::Action::refresh || action == TelemetryIssueBanner::Action::openSettings) {
        // The action row's one button follows the message's kind.
        connect(button, &QPushButton::clicked, this,
                [this] { model_->perform(TelemetryIssueBanner::actionButton(model_->kind()).action); });
    } else {
        // The action is captured by value at creation, so each details button always performs its
        // fixed action, whatever title or icon render() later gives it.
        connect(button, &QPushButton::clicked, this, [this, action] { model_->perform(action); });
    }
    return button;
}

// Applies a model Button look. setDefault gives the prominent button the style's default-button
// appearance. The icon is tinted with the palette's ButtonText at the time of this call, so a
// later palette change shows only after the next render(). symbolName and prominent are also
// stored as dynamic properties.
void QtTelemetryIssueBanner::renderButton(QPushButton* button, const TelemetryIssueBanner::Button& look) {
    button->setText(bannerText(look.title));
    button->setDefault(look.isProminent); // the prominent look
    button->setIcon(controlSymbolIcon(look.symbol, palette().color(QPalette::ButtonText)));
    button->setProperty("symbolName", bannerText(look.symbol));
    button->setProperty("prominent", look.isProminent);
}

void QtTelemetryIssueBanner::render() {
    const auto kind = model_->kind();
    const auto header = TelemetryIssueBanner::header(kind);
    const QFont calloutFont = controlFont(font(), ControlTextStyle::callout, QFont::DemiBold);
    // The symbol fits the title's line but never overflows the frame. For example, a callout
    // height of 18 px draws the symbol at 18 inside the 22 px frame, while a height of 26 px is
    // capped at 22.
    const int symbolSize = std::min(bannerIconFrame, QFontMetrics(calloutFont).height());
    icon_->setPixmap(controlSymbolPixmap(header.symbol, resolvedControlColor(header.iconColor, palette()), symbolSize,
                                         devicePixelRatioF()));
    icon_->setProperty("symbolName", bannerText(header.symbol));
    title_->setText(bannerText(header.title));
    subtitle_->setText(bannerText(header.subtitle));

    renderButton(actionButton_, TelemetryIssueBanner::actionButton(kind));

    message_->setText(bannerText(model_->message()));
    // Copy-rule-commands is hidden first and shown again only if detailButtons(kind) lists it. The
    // other two details buttons are only ever made visible here.
    copyRuleCommandsButton_->setVisible(false);
    for (const auto& look : TelemetryIssueBanner::detailButtons(kind)) {
        QPushButton* button = nullptr;
        switch (look.action) {
        case TelemetryIssueBanner::Action::copyRuleCommands: button = copyRuleCommandsButton_; break;
        case TelemetryIssueBanner::Action::copyDebugInfo: button = copyDebugInfoButton_; break;
        case TelemetryIssueBanner::Action::emailDiagnostics: button = emailDiagnosticsButton_; break;
        case TelemetryIssueBanner::Action::openSettings:
        // Refresh and openSettings have no button in the details row, so entries for them are
        // skipped below.
        case TelemetryIssueBanner::Action::refresh: break;
        }
        if (!button) continue;
        renderButton(button, look);
        button->setVisible(true);
    }

    const bool shows = model_->showsDetails();
    // Checking before setChecked breaks a cycle. Otherwise setChecked would emit toggled, which
    // calls setShowsDetails, whose notice calls render() again.
    if (detailsToggle_->isChecked() != shows) detailsToggle_->setChecked(shows);
    detailsToggle_->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    // Only the model's flag decides whether the details area shows, whether the change came from
    // the toggle or from the model itself.
    details_->setVisible(shows);
}

} // namespace korvel

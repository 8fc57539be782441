/*
 * Builds the first-run widget: a scrolling column with a symbol, a title, a subtitle, a privacy
 * card and a device-access card, followed by a divider and a footer with two buttons. All widgets
 * are made once, in the constructor. render() only copies the model's content() into their texts,
 * check states, pixmaps and visibility. It runs on each model change through the observation, and
 * on each non-spontaneous show before appear() is called. User actions go straight to model
 * methods, and both footer buttons call finish(). A non-spontaneous hide, or destruction, calls
 * disappear().
 */
#include "Korvel/app/QtOnboardingView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/GlassCard.h"
#include "Korvel/app/SupportSymbols.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace korvel {
namespace {

// Pixel sizes for margins, spacing and the two symbol pixmaps; the width and minimum height
// together are passed to setMinimumSize.
constexpr int onboardingWidth = 420;
constexpr int onboardingMinimumHeight = 440;
constexpr int onboardingContentMargin = 24;
constexpr int onboardingStackSpacing = 18;
constexpr int onboardingCardPadding = 16;
constexpr int onboardingFooterPadding = 20;
constexpr int onboardingSymbolSize = 42;
constexpr int onboardingStatusSymbolSize = 18;

// Model strings are std::string; QString::fromStdString reads them as UTF-8.
QString onboardingText(const std::string& text) { return QString::fromStdString(text); }

// Card headings are the base font made 5% larger and demi-bold; for example, a 13 pt base becomes
// 13.65 pt.
QFont onboardingHeadline(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.05);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Plain-text format shows any markup characters in model text literally, and word wrap lets long
// notices reflow to the card width; secondary labels take the placeholder-text role for a dimmer
// colour.
QLabel* makeOnboardingLabel(const QString& text, QWidget* parent, const QFont& font, bool secondary) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The card's layout is handed back through the reference so the caller can fill the card, which is
// padded by onboardingCardPadding on all four sides.
GlassCard* makeOnboardingCard(QWidget* parent, int spacing, QVBoxLayout*& layout) {
    auto* card = new GlassCard(8, parent);
    layout = new QVBoxLayout(card);
    layout->setContentsMargins(onboardingCardPadding, onboardingCardPadding, onboardingCardPadding,
                               onboardingCardPadding);
    layout->setSpacing(spacing);
    return card;
}

} // namespace

// The observation is taken only after every widget exists, because render() touches them all; the
// first render() fills the texts before the widget is ever shown.
QtOnboardingView::QtOnboardingView(PageEnvironment environment, std::function<void()> finish, QWidget* parent)
    : QWidget(parent),
      model_(OnboardingView::make(std::move(environment), std::move(finish))) {
    setObjectName("onboarding");
    setMinimumSize(onboardingWidth, onboardingMinimumHeight);
    // The outer layout has no margins and holds the footer outside the scroll area, so the footer
    // buttons stay in view while the cards scroll.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // A resizable scroll widget tracks the viewport width, and with the horizontal bar off,
    // word-wrapped labels reflow instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(onboardingContentMargin, onboardingContentMargin, onboardingContentMargin,
                              onboardingContentMargin);
    stack->setSpacing(onboardingStackSpacing);

    auto* symbol = new QLabel(content);
    symbol->setObjectName("onboardingSymbol");
    symbol->setAlignment(Qt::AlignCenter);
    // The pixmap is drawn at the widget's device pixel ratio so it stays sharp on high-density
    // screens.
    symbol->setPixmap(
        supportSymbolPixmap("computermouse.fill", QColor(0x00, 0x7A, 0xFF), onboardingSymbolSize, devicePixelRatioF()));
    stack->addWidget(symbol);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.55);
    titleFont.setWeight(QFont::DemiBold);
    // Title and subtitle start empty; render() sets their text from the model.
    title_ = makeOnboardingLabel({}, content, titleFont, false);
    title_->setObjectName("onboardingTitle");
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(title_);
    subtitle_ = makeOnboardingLabel({}, content, font(), true);
    subtitle_->setObjectName("onboardingSubtitle");
    subtitle_->setAlignment(Qt::AlignCenter);
    header->addWidget(subtitle_);
    stack->addLayout(header);

    // The privacy card needs no member pointer because it is never hidden, while the
    // input-monitoring card is kept so render() can show or hide it.
    stack->addWidget(makePrivacyCard());
    inputMonitoringCard_ = makeInputMonitoringCard();
    stack->addWidget(inputMonitoringCard_);
    // The stretch keeps the cards at the top when the viewport is taller than the content.
    stack->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);
    outer->addWidget(makeFooter());

    // Every model change redraws the whole widget; observation_ keeps the subscription for the
    // widget's lifetime.
    observation_ = model_->observeChanges([this] { render(); });
    render();
}

// disappear() is called here even when a non-spontaneous hide has already called it.
QtOnboardingView::~QtOnboardingView() { model_->disappear(); }

// The two switches write to the model on toggled; render() sets them with their signals blocked,
// so a redraw never reaches these handlers.
QWidget* QtOnboardingView::makePrivacyCard() {
    QVBoxLayout* layout = nullptr;
    auto* card = makeOnboardingCard(this, 12, layout);
    card->setObjectName("privacyCard");

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* hand = new QLabel(card);
    hand->setPixmap(
        supportSymbolPixmap("hand.raised.fill", palette().color(QPalette::Highlight), 16, devicePixelRatioF()));
    heading->addWidget(hand);
    heading->addWidget(makeOnboardingLabel("Privacy & Diagnostics", card, onboardingHeadline(font()), false), 1);
    layout->addLayout(heading);

    // The notice and the details URL are read once here; render() does not touch them, so a later
    // change to either in content() is not shown.
    auto* notice = makeOnboardingLabel(onboardingText(model_->content().privacyNotice), card,
                                       controlFont(font(), ControlTextStyle::callout, QFont::Normal), true);
    notice->setObjectName("privacyNotice");
    layout->addWidget(notice);

    analytics_ = new QCheckBox("Share anonymous usage analytics", card);
    analytics_->setObjectName("analyticsSwitch");
    QObject::connect(analytics_, &QCheckBox::toggled, this, [this](bool on) { model_->setAnalyticsEnabled(on); });
    layout->addWidget(analytics_);
    crashDiagnostics_ = new QCheckBox("Send crash and performance diagnostics", card);
    crashDiagnostics_->setObjectName("crashDiagnosticsSwitch");
    QObject::connect(crashDiagnostics_, &QCheckBox::toggled, this,
                     [this](bool on) { model_->setCrashDiagnosticsEnabled(on); });
    layout->addWidget(crashDiagnostics_);

    // The href is a placeholder: any activation calls openPrivacyDetails(), and the model's URL is
    // shown only as the tooltip.
    auto* link = new QLabel(QStringLiteral("<a href=\"details\">Learn exactly what Korvel sends</a>"), card);
    link->setObjectName("privacyDetailsLink");
    link->setTextFormat(Qt::RichText);
    link->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    link->setAccessibleName("Learn exactly what Korvel sends");
    link->setToolTip(onboardingText(model_->content().privacyDetailsURL));
    QObject::connect(link, &QLabel::linkActivated, this, [this] { model_->openPrivacyDetails(); });
    layout->addWidget(link);
    return card;
}

// The symbol and status label start empty and are filled by render() only while the card is
// visible; the setup actions sit in one widget so render() can hide them together.
QWidget* QtOnboardingView::makeInputMonitoringCard() {
    QVBoxLayout* layout = nullptr;
    auto* card = makeOnboardingCard(this, 14, layout);
    card->setObjectName("inputMonitoringCard");

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    inputMonitoringSymbol_ = new QLabel(card);
    inputMonitoringSymbol_->setAlignment(Qt::AlignTop);
    heading->addWidget(inputMonitoringSymbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(makeOnboardingLabel("Device access", card, onboardingHeadline(font()), false));
    inputMonitoringStatus_ =
        makeOnboardingLabel({}, card, controlFont(font(), ControlTextStyle::caption, QFont::Normal), true);
    inputMonitoringStatus_->setObjectName("inputMonitoringStatus");
    texts->addWidget(inputMonitoringStatus_);
    heading->addLayout(texts, 1);
    layout->addLayout(heading);

    setupActions_ = new QWidget(card);
    auto* setup = new QVBoxLayout(setupActions_);
    setup->setContentsMargins(0, 0, 0, 0);
    setup->setSpacing(14);
    setupInstruction_ =
        makeOnboardingLabel({}, setupActions_, controlFont(font(), ControlTextStyle::callout, QFont::Normal), true);
    setupInstruction_->setObjectName("setupInstruction");
    setup->addWidget(setupInstruction_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* open = new QPushButton("Show udev Rule", setupActions_);
    open->setObjectName("openSettingsButton");
    open->setDefault(true);
    QObject::connect(open, &QPushButton::clicked, this, [this] { model_->openInputMonitoringSettings(); });
    buttons->addWidget(open);
    auto* check = new QPushButton("Check Again", setupActions_);
    check->setObjectName("checkAgainButton");
    QObject::connect(check, &QPushButton::clicked, this, [this] { model_->updatePermissionState(); });
    buttons->addWidget(check);
    // InstantPopup opens the menu on any click, so the button has no separate action of its own;
    // the menu is parented to the button and owned by it.
    moreActions_ = new QToolButton(setupActions_);
    moreActions_->setObjectName("moreSetupActions");
    moreActions_->setAutoRaise(true);
    moreActions_->setPopupMode(QToolButton::InstantPopup);
    // The symbol alone, as a borderless menu shows it.
    moreActions_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    moreActions_->setIcon(
        QIcon(supportSymbolPixmap("ellipsis.circle", palette().color(QPalette::WindowText), 16, devicePixelRatioF())));
    moreActions_->setAccessibleName("More setup actions");
    moreActions_->setToolTip("More setup actions");
    auto* menu = new QMenu(moreActions_);
    QObject::connect(menu->addAction("Show Korvel in File Manager"), &QAction::triggered, this,
                     [this] { model_->showInFileManager(); });
    QObject::connect(menu->addAction("Copy Program Path"), &QAction::triggered, this,
                     [this] { model_->copyAppPath(); });
    moreActions_->setMenu(menu);
    buttons->addWidget(moreActions_);
    buttons->addStretch(1);
    setup->addLayout(buttons);
    layout->addWidget(setupActions_);
    return card;
}

// Both footer buttons call the same finish(); their titles and visibility come from render(), so
// the model decides which ones appear and what they say.
QWidget* QtOnboardingView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(onboardingFooterPadding, onboardingFooterPadding, onboardingFooterPadding,
                            onboardingFooterPadding);
    leadingButton_ = new QPushButton(footer);
    leadingButton_->setObjectName("footerLeadingButton");
    leadingButton_->setFlat(true);
    leadingButton_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(leadingButton_);
    row->addStretch(1);
    trailingButton_ = new QPushButton(footer);
    trailingButton_->setObjectName("footerTrailingButton");
    trailingButton_->setDefault(true);
    row->addWidget(trailingButton_);
    for (auto* button : {leadingButton_, trailingButton_}) {
        QObject::connect(button, &QPushButton::clicked, this, [this] { model_->finish(); });
    }
    // Return and Enter take the default action, as a sheet's default button does.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            // When the model offers no trailing button, Return and Enter do nothing.
            if (trailingButton_->isVisible()) trailingButton_->click();
        });
    }
    return footer;
}

// content() is taken once by value, so every widget is drawn from the same snapshot even if an
// observer changes the model during the redraw.
void QtOnboardingView::render() {
    const auto content = model_->content();
    title_->setText(onboardingText(content.title));
    subtitle_->setText(onboardingText(content.subtitle));
    {
        // setChecked would emit toggled, which would pass the model's own value back to its
        // setter; the blockers drop those signals until the scope ends.
        const QSignalBlocker analyticsBlocker(analytics_);
        const QSignalBlocker crashBlocker(crashDiagnostics_);
        analytics_->setChecked(content.analyticsEnabled);
        crashDiagnostics_->setChecked(content.crashDiagnosticsEnabled);
    }
    inputMonitoringCard_->setVisible(content.showsInputMonitoringCard);
    // While the card is hidden, its labels and symbol keep their last values and are not updated.
    if (content.showsInputMonitoringCard) {
        inputMonitoringStatus_->setText(onboardingText(content.inputMonitoringStatus));
        inputMonitoringSymbol_->setPixmap(supportSymbolPixmap(
            content.inputMonitoringSymbol, resolvedControlColor(content.inputMonitoringTint, palette()),
            onboardingStatusSymbolSize, devicePixelRatioF()));
        setupActions_->setVisible(content.showsSetupActions);
        setupInstruction_->setText(onboardingText(content.setupInstruction));
    }
    // Each footer button is shown only when its optional holds a value; for example, a model with
    // only a trailing button hides the leading one.
    leadingButton_->setVisible(content.leadingButton.has_value());
    if (content.leadingButton)
        leadingButton_->setText(onboardingText(OnboardingView::footerButtonTitle(*content.leadingButton)));
    trailingButton_->setVisible(content.trailingButton.has_value());
    if (content.trailingButton) {
        trailingButton_->setText(onboardingText(OnboardingView::footerButtonTitle(*content.trailingButton)));
    }
}

// The base handler runs first; render() runs before appear() so the widget shows current content
// by the time the model starts work.
void QtOnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the taskbar is not a new appearance.
    if (event->spontaneous()) return;
    render();
    model_->appear();
}

// This matches showEvent: a hide coming from the window system, such as minimizing, leaves the
// model's appearance running.
void QtOnboardingView::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) model_->disappear();
    QWidget::hideEvent(event);
}

} // namespace korvel

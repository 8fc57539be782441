/*
 * Builds the General preferences page once, from a single snapshot of the model's content, as
 * three section cards: permissions, privacy and settings. The widgets that change are kept in
 * parts_. render() reads fresh content and pushes every value into those widgets; it runs after
 * each switch click, when the section is shown, and through deferredRender_ whenever the model
 * reports a change. User actions reach the model through weak pointers. The model is told
 * appeared() when the section is shown, and disappeared() on a non-spontaneous hide and in the
 * destructor. Custom widgets draw the switch, the status chip and the stepper, and an
 * accessibility factory presents the stepper as one spin box.
 */
#include "Korvel/app/QtGeneralPreferencesView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/KorvelSettingRow.h"
#include "Korvel/app/SectionCard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace korvel {
namespace {

using GeneralPage = GeneralPreferencesView;

// Spacings in pixels: between the page's cards, between a block's stacked rows, and between the
// parts of a status line or a permission row.
constexpr int generalPageSpacing = 12;
constexpr int generalBlockSpacing = 4;
constexpr int generalStatusLineSpacing = 8;
constexpr int generalStatusLineMinimumGap = 8;
constexpr int generalPermissionTitleSpacing = 6;
constexpr int generalPermissionMinimumGap = 12;
// Fixed widths of a permission row's symbol column and of its more-actions button.
constexpr int generalPermissionSymbolWidth = 20;
constexpr int generalMoreActionsWidth = 24;
constexpr int generalPrivacySpacing = 8;
constexpr int generalStepperSpacing = 8;
// The divider line is drawn through an effect at this opacity.
constexpr double generalDividerOpacity = 0.35;
// The chip's fill multiplies this value by 0.25, giving an alpha of 0.0875 over the window-text
// colour.
constexpr double generalChipFillOpacity = 0.35;

// Converts the model's std::string, read as UTF-8, into a QString.
QString generalText(const std::string& text) { return QString::fromStdString(text); }

// A switch: a rounded track with a knob, the accent when on. Its own label is never drawn; the
// row's title is its accessible name. Assistive technologies see a check box.
class GeneralSwitch : public QCheckBox {
public:
    // No text is ever set, so the check box shows no label of its own. The fixed size policy holds
    // it at its 34 by 20 size hint.
    explicit GeneralSwitch(const QString& accessibleName) {
        setAccessibleName(accessibleName);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {34, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Any point inside the widget toggles it, not only the check box's usual indicator and label
    // area.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    // Paints the track inset by one pixel with a half-height radius, then the knob. At 34 by 20,
    // the track is 32 by 18 from (1,1) and the knob is 14. Checked puts the knob at x = 33 - 2 -
    // 14 = 17; unchecked puts it at x = 3.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = isChecked() ? palette().color(group, QPalette::Highlight) : palette().color(group, QPalette::Mid);
        // When disabled, the fill comes from the disabled palette group at half alpha.
        if (!isEnabled()) fill.setAlphaF(0.5f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF2, 0xF2, 0xF2));
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        // The focus ring is stroked around the whole widget, just outside the track.
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
        }
    }
};

// A permission's state: small semibold text on a faint rounded fill.
class GeneralStatusChip : public QLabel {
public:
    // Plain text, so the model's status is never read as rich text. The margins leave room inside
    // the painted fill.
    GeneralStatusChip() {
        setObjectName(QStringLiteral("permissionStatusChip"));
        setTextFormat(Qt::PlainText);
        setFont(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold));
        setForegroundRole(QPalette::PlaceholderText);
        setContentsMargins(7, 3, 7, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // The fill is painted in its own scope so its QPainter ends before QLabel::paintEvent opens
    // another one. A widget allows only one active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            QColor fill = palette().color(QPalette::WindowText);
            // The quaternary fill of the chip at its own opacity.
            fill.setAlphaF(static_cast<float>(0.25 * generalChipFillOpacity));
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        QLabel::paintEvent(event);
    }
};

// The low-battery stepper: a decrement and an increment button. Assistive technologies see one
// spin box named by the row, whose value is the shown percentage.
class GeneralStepper : public QWidget {
public:
    // Each callback is moved into its button's clicked handler. With the stepper as context, the
    // handlers go away with the stepper.
    GeneralStepper(const QString& accessibleName, std::function<void()> decrement, std::function<void()> increment)
        : decrement_(new QToolButton),
          increment_(new QToolButton) {
        setObjectName(QStringLiteral("lowBatteryStepper"));
        setAccessibleName(accessibleName);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Both buttons are 22 by 20 with no gap between them, and they take focus from Tab only,
        // not from clicks.
        for (auto* button : {decrement_, increment_}) {
            button->setAutoRaise(false);
            button->setFixedSize(22, 20);
            button->setFocusPolicy(Qt::TabFocus);
            layout->addWidget(button);
        }
        decrement_->setText(QStringLiteral("−"));
        decrement_->setObjectName(QStringLiteral("stepperDecrement"));
        decrement_->setAccessibleName(QStringLiteral("Decrement"));
        increment_->setText(QStringLiteral("+"));
        increment_->setObjectName(QStringLiteral("stepperIncrement"));
        increment_->setAccessibleName(QStringLiteral("Increment"));
        QObject::connect(decrement_, &QToolButton::clicked, this, [action = std::move(decrement)] { action(); });
        QObject::connect(increment_, &QToolButton::clicked, this, [action = std::move(increment)] { action(); });
    }

    // Keeps the value text for the accessible Value and description, and enables each button from
    // the row. The visible percentage is a separate label, set in render().
    void display(const GeneralPage::LowBatteryRow& row) {
        value_ = generalText(row.valueText);
        setAccessibleDescription(value_);
        decrement_->setEnabled(row.canDecrement);
        increment_->setEnabled(row.canIncrement);
    }

    const QString& value() const { return value_; }
    QToolButton* decrementButton() const { return decrement_; }
    QToolButton* incrementButton() const { return increment_; }

private:
    QToolButton* decrement_;
    QToolButton* increment_;
    QString value_;
};

class GeneralStepperAccessible : public QAccessibleWidget {
public:
    // Reports the stepper to assistive technologies with the spin-box role.
    explicit GeneralStepperAccessible(GeneralStepper* stepper) : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

    // Name is the row title given to the stepper; Value is the text last stored by display().
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: return stepper()->accessibleName();
        case QAccessible::Value: return stepper()->value();
        default: return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    // Each action name maps to its button. An unknown name or a disabled button does nothing, just
    // as a click on a disabled button would.
    void doAction(const QString& action) override {
        QToolButton* button = action == increaseAction()   ? stepper()->incrementButton()
                              : action == decreaseAction() ? stepper()->decrementButton()
                                                           : nullptr;
        if (button && button->isEnabled()) button->click();
    }
    // No keyboard shortcut is reported for either action.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The factory creates this interface only for GeneralStepper objects, so the downcast holds.
    GeneralStepper* stepper() const { return static_cast<GeneralStepper*>(widget()); }
};

// Returns null for every other object, which leaves it to other factories or to Qt's default
// interfaces.
QAccessibleInterface* generalAccessibleFactory(const QString&, QObject* object) {
    if (auto* stepper = dynamic_cast<GeneralStepper*>(object)) return new GeneralStepperAccessible(stepper);
    return nullptr;
}

void installGeneralAccessibility() {
    // A function-local static is initialised once, so the factory is installed only once however
    // many pages are built.
    static const bool installed = [] {
        QAccessible::installFactory(generalAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// A secondary caption: it wraps, uses the caption font, and takes the placeholder colour role.
QLabel* makeGeneralCaption(const std::string& text, const QString& objectName) {
    auto* label = new QLabel(generalText(text));
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(controlFont(label->font(), ControlTextStyle::caption, QFont::Normal));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Resolves the colour against the label's own palette and switches its foreground to WindowText,
// replacing the placeholder role a caption starts with. render() calls this on every pass, so the
// colour follows the model.
void setGeneralTextColor(QLabel* label, const ControlColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, resolvedControlColor(color, palette));
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
}

// A one-pixel line with 5 pixels above and below. It is wrapped in a holder so those margins
// belong to the divider itself.
QWidget* makeGeneralDivider() {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("generalDivider"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 5, 0, 5);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    auto* opacity = new QGraphicsOpacityEffect(line);
    opacity->setOpacity(generalDividerOpacity);
    line->setGraphicsEffect(opacity);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    return holder;
}

QLabel* makeGeneralSectionHeader(const std::string& text) {
    // Shown in upper case, while the accessible name keeps the model's own text.
    auto* label = new QLabel(generalText(text).toUpper());
    label->setObjectName(QStringLiteral("generalSectionHeader"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(controlFont(label->font(), ControlTextStyle::caption2, QFont::DemiBold));
    QPalette palette = label->palette();
    QColor tertiary = palette.color(QPalette::WindowText);
    // WindowText at 0.45 alpha gives the header its dimmer colour.
    tertiary.setAlphaF(0.45f);
    palette.setColor(QPalette::WindowText, tertiary);
    label->setPalette(palette);
    label->setContentsMargins(0, 2, 0, 3);
    label->setAccessibleName(generalText(text));
    return label;
}

// A vertical column with no margins and the given spacing. Callers add their widgets to its
// layout.
QWidget* makeGeneralColumn(int spacing) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return column;
}

// A wrapping caption, a gap of at least 8 points, and an optional small button, on the text's
// first line.
QWidget* makeGeneralStatusLine(QLabel* text, QPushButton* button) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(generalStatusLineSpacing);
    // Stretch factor 1 gives all spare width to the text, so a long caption wraps instead of
    // pushing the button aside.
    layout->addWidget(text, 1, Qt::AlignTop);
    // Without a button, the line holds only the text.
    if (button) {
        layout->addSpacing(generalStatusLineMinimumGap);
        layout->addWidget(button, 0, Qt::AlignTop);
    }
    return line;
}

QPushButton* makeGeneralSmallButton(const std::string& title, const QString& objectName) {
    auto* button = new QPushButton(generalText(title));
    button->setObjectName(objectName);
    // Turning off autoDefault keeps the button from becoming a dialog's default button when it
    // gets focus.
    button->setAutoDefault(false);
    button->setFont(controlFont(button->font(), ControlTextStyle::caption, QFont::Normal));
    return button;
}

GeneralSwitch* makeGeneralSwitch(const GeneralPage::Switch& model, const QString& objectName) {
    auto* toggle = new GeneralSwitch(generalText(model.title));
    toggle->setObjectName(objectName);
    // A tooltip is set only when the model provides help text.
    if (model.help) toggle->setToolTip(generalText(*model.help));
    return toggle;
}

// A click goes to the model and the page redraws at once: a write the model refused, or one that
// changed nothing it observes, puts the switch back.
void connectGeneralSwitch(QtGeneralPreferencesView* page, QAbstractButton* toggle,
                          std::function<void(GeneralPage&, bool)> write) {
    // The page is the connection's context, so the handler goes away with the page. The write
    // happens only if the model can still be locked, but the render runs either way.
    QObject::connect(toggle, &QAbstractButton::clicked, page,
                     [page, weak = std::weak_ptr(page->model()), write = std::move(write)](bool on) {
                         if (const auto model = weak.lock()) write(*model, on);
                         page->render();
                     });
}

// setChecked does not emit clicked, so filling a switch from the model never writes back to the
// model.
void updateGeneralSwitch(QAbstractButton* toggle, const GeneralPage::Switch& model) {
    toggle->setChecked(model.isOn);
    toggle->setEnabled(model.isEnabled);
}

} // namespace

QtGeneralPreferencesView::QtGeneralPreferencesView(PageEnvironment environment, QWidget* parent)
    : MainWindowSectionPage(parent),
      model_(GeneralPreferencesView::make(std::move(environment))) {
    // Installed once per process, before any of the page's widgets exist.
    installGeneralAccessibility();
    setObjectName(QStringLiteral("generalPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    // This one snapshot only lays out the cards; render() below reads the model again for the
    // values.
    const auto content = model_->content();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("generalPageContent"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(generalPageSpacing);
    // Each make…Card call also fills the parts_ pointers that render() writes to, so all three
    // cards must be built before the first render.
    layout->addWidget(
        new SectionCard(generalText(content.permissions.title), nullptr, makePermissionsCard(content.permissions)));
    layout->addWidget(new SectionCard(generalText(content.privacy.title), nullptr, makePrivacyCard(content.privacy)));
    layout->addWidget(
        new SectionCard(generalText(content.settings.title), nullptr, makeSettingsCard(content.settings)));
    layout->addStretch(1);
    scroll->setWidget(page);

    // Model changes schedule a render through deferredRender_ rather than rendering inside the
    // notification.
    observation_ = model_->observeChanges([this] { deferredRender_.schedule(); });
    // Permissions or the login item changed elsewhere show once the user comes back.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) model_->applicationBecameActive();
    });
    render();
}

QtGeneralPreferencesView::~QtGeneralPreferencesView() {
    // The subscription is dropped first, so no render is scheduled while the model is told the
    // page has gone.
    observation_.reset();
    model_->disappeared();
}

void QtGeneralPreferencesView::sectionShown() {
    // The model is told first, and then the widgets are filled from its content.
    model_->appeared();
    render();
}

void QtGeneralPreferencesView::hideEvent(QHideEvent* event) {
    // The base handler runs first. disappeared() here pairs with the appeared() in sectionShown().
    MainWindowSectionPage::hideEvent(event);
    // A window minimised is no page leaving.
    if (!event->spontaneous()) model_->disappeared();
}

// Writes every changing value into the widgets kept in parts_. The structure built in the
// constructor stays fixed; only text, checked and enabled state, visibility, colour and opacity
// change.
void QtGeneralPreferencesView::render() {
    const auto content = model_->content();

    parts_.inputMonitoringStatus->setText(generalText(content.permissions.inputMonitoring.status));
    parts_.inputMonitoringRequirement->setText(generalText(content.permissions.inputMonitoring.requirement));
    parts_.accessibilityStatus->setText(generalText(content.permissions.accessibility.status));
    parts_.accessibilityRequirement->setText(generalText(content.permissions.accessibility.requirement));

    updateGeneralSwitch(parts_.analytics, content.privacy.analytics);
    updateGeneralSwitch(parts_.crashDiagnostics, content.privacy.crashDiagnostics);

    const auto& settings = content.settings;
    updateGeneralSwitch(parts_.launchAtLogin, settings.launchAtLogin.toggle);
    parts_.launchAtLoginStatus->setText(generalText(settings.launchAtLogin.statusText));
    // Red when the status is an error, secondary otherwise.
    setGeneralTextColor(
        parts_.launchAtLoginStatus,
        {settings.launchAtLogin.statusIsError ? ControlColor::Role::red : ControlColor::Role::secondary});
    // The open-login-items button shows only when the model asks for it.
    parts_.openLoginItems->setVisible(settings.launchAtLogin.showsOpenLoginItems);

    {
        // Signals are blocked while the picker is set from the model. findData returns -1 for a
        // value that is not among the choices, and index -1 leaves the picker with nothing
        // selected.
        const QSignalBlocker blocker(parts_.refresh);
        parts_.refresh->setCurrentIndex(
            parts_.refresh->findData(QVariant::fromValue(settings.refresh.selectedSeconds)));
    }

    parts_.lowBatteryValue->setText(generalText(settings.lowBattery.valueText));
    // Cast back to the GeneralStepper created in makeLowBatteryControl, so display() can update
    // its accessible value and its buttons.
    static_cast<GeneralStepper*>(parts_.lowBatteryStepper)->display(settings.lowBattery);
    updateGeneralSwitch(parts_.lowBatteryNotifications, settings.notifications.toggle);
    // The hint's text and button are hidden or shown together as one line.
    parts_.notificationsHint->setVisible(settings.notifications.showsDeniedHint);

    updateGeneralSwitch(parts_.dockIcon, settings.dockIcon);
    updateGeneralSwitch(parts_.menuBarItem, settings.menuBarItem);
    {
        const QSignalBlocker blocker(parts_.menuBarDisplay);
        parts_.menuBarDisplay->setCurrentIndex(
            parts_.menuBarDisplay->findData(static_cast<int>(settings.menuBarDisplay.selected)));
    }
    // A disabled display row is also dimmed by the opacity the model gives. The cast relies on the
    // effect installed in makeSettingsCard.
    parts_.menuBarDisplayRow->setEnabled(settings.menuBarDisplay.isEnabled);
    static_cast<QGraphicsOpacityEffect*>(parts_.menuBarDisplayRow->graphicsEffect())
        ->setOpacity(settings.menuBarDisplay.opacity);
}

// Permissions card.

QWidget* QtGeneralPreferencesView::makePermissionsCard(const GeneralPreferencesView::PermissionsCard& card) {
    // Two permission rows with a divider between them. Both receive the same more-actions model,
    // but each builds its own button, and each writes its status and requirement labels into
    // parts_.
    auto* column = makeGeneralColumn(0);
    column->layout()->addWidget(makePermissionRow(card.inputMonitoring, card.moreActions, parts_.inputMonitoringStatus,
                                                  parts_.inputMonitoringRequirement));
    column->layout()->addWidget(makeGeneralDivider());
    column->layout()->addWidget(makePermissionRow(card.accessibility, card.moreActions, parts_.accessibilityStatus,
                                                  parts_.accessibilityRequirement));
    return column;
}

// status and requirement are references into parts_, set to the new chip and caption so that
// render() can update them.
QWidget* QtGeneralPreferencesView::makePermissionRow(const GeneralPreferencesView::PermissionRow& row,
                                                     const GeneralPreferencesView::MoreActionsMenu& menu,
                                                     QLabel*& status, QLabel*& requirement) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("permissionRow"));
    line->setAccessibleName(generalText(row.title));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);

    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("permissionSymbol"));
    symbol->setFixedWidth(generalPermissionSymbolWidth);
    symbol->setAlignment(Qt::AlignCenter);
    // The symbol is drawn at 16 points, for the widget's pixel ratio, in the placeholder colour.
    symbol->setPixmap(
        controlSymbolPixmap(row.symbol, palette().color(QPalette::PlaceholderText), 16, devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = makeGeneralColumn(generalBlockSpacing);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(generalPermissionTitleSpacing);
    auto* title = new QLabel(generalText(row.title));
    title->setObjectName(QStringLiteral("permissionTitle"));
    title->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Medium));
    titleLine->addWidget(title, 0, Qt::AlignVCenter);
    status = new GeneralStatusChip;
    titleLine->addWidget(status, 0, Qt::AlignVCenter);
    // The stretch keeps the chip right beside the title rather than spreading the two across the
    // row.
    titleLine->addStretch(1);
    static_cast<QVBoxLayout*>(texts->layout())->addLayout(titleLine);
    requirement = makeGeneralCaption(row.requirement, QStringLiteral("permissionRequirement"));
    texts->layout()->addWidget(requirement);
    layout->addWidget(texts, 1);
    // Keeps at least this gap between the wrapping texts and the button.
    layout->addSpacing(generalPermissionMinimumGap);

    auto* open = new QPushButton(generalText(row.buttonTitle));
    open->setObjectName(QStringLiteral("permissionOpenSettings"));
    open->setAccessibleName(generalText(row.buttonAccessibilityLabel));
    open->setAccessibleDescription(generalText(row.buttonAccessibilityHint));
    open->setToolTip(generalText(row.buttonAccessibilityHint));
    open->setAutoDefault(false);
    // Bordered prominent: filled with the accent colour.
    open->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                       " border: 1px solid palette(highlight); border-radius: 5px; padding: 2px 9px; }"
                                       "QPushButton:pressed { background: palette(dark); }"));
    open->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    // The row's action is captured by value. A click after the model is gone does nothing.
    connect(open, &QPushButton::clicked, this, [weak = std::weak_ptr(model_), action = row.buttonAction] {
        if (const auto model = weak.lock()) model->perform(action);
    });
    layout->addWidget(open, 0, Qt::AlignVCenter);
    // The more-actions button is added only for rows that ask for it.
    if (row.hasMoreActions) layout->addWidget(makeMoreActionsMenu(menu), 0, Qt::AlignVCenter);
    return line;
}

QToolButton* QtGeneralPreferencesView::makeMoreActionsMenu(const GeneralPreferencesView::MoreActionsMenu& menu) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("permissionMoreActions"));
    button->setAutoRaise(true);
    // Instant popup opens the menu on a click. The style sheet hides the drop-down arrow so that
    // only the symbol shows.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    button->setIcon(controlSymbolIcon(menu.symbol, palette().color(QPalette::ButtonText)));
    button->setFixedWidth(generalMoreActionsWidth);
    button->setToolTip(generalText(menu.help));
    button->setAccessibleName(generalText(menu.accessibilityLabel));
    auto* items = new QMenu(button);
    items->setObjectName(QStringLiteral("permissionMoreActionsMenu"));
    // One menu entry per action and title pair; each entry performs its action on the model.
    for (const auto& [action, title] : menu.items) {
        auto* item = items->addAction(generalText(title));
        connect(item, &QAction::triggered, this, [weak = std::weak_ptr(model_), action = action] {
            if (const auto model = weak.lock()) model->perform(action);
        });
    }
    button->setMenu(items);
    return button;
}

// Privacy card.

QWidget* QtGeneralPreferencesView::makePrivacyCard(const GeneralPreferencesView::PrivacyCard& card) {
    auto* column = makeGeneralColumn(generalPrivacySpacing);
    column->layout()->addWidget(makeGeneralCaption(card.notice, QStringLiteral("privacyNotice")));
    const std::weak_ptr<GeneralPreferencesView> weak = model_;

    auto* analytics = makeGeneralSwitch(card.analytics, QStringLiteral("analyticsSwitch"));
    connectGeneralSwitch(this, analytics, [](GeneralPage& model, bool on) { model.setAnalyticsEnabled(on); });
    parts_.analytics = analytics;
    column->layout()->addWidget(new KorvelSettingRow(generalText(card.analytics.title), std::nullopt, analytics));

    auto* crash = makeGeneralSwitch(card.crashDiagnostics, QStringLiteral("crashDiagnosticsSwitch"));
    connectGeneralSwitch(this, crash, [](GeneralPage& model, bool on) { model.setCrashDiagnosticsEnabled(on); });
    parts_.crashDiagnostics = crash;
    column->layout()->addWidget(new KorvelSettingRow(generalText(card.crashDiagnostics.title), std::nullopt, crash));

    auto* link = new QPushButton(generalText(card.linkTitle));
    link->setObjectName(QStringLiteral("privacyLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    link->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); text-align: left; }"
                       "QPushButton:hover { text-decoration: underline; }"));
    // The link opens privacy diagnostics through the model, if the model can still be locked.
    connect(link, &QPushButton::clicked, this, [weak] {
        if (const auto model = weak.lock()) model->openPrivacyDiagnostics();
    });
    column->layout()->addWidget(link);
    // Left alignment keeps the link at its text width rather than stretching it across the column.
    static_cast<QVBoxLayout*>(column->layout())->setAlignment(link, Qt::AlignLeft);
    return column;
}

// Settings card.

QWidget* QtGeneralPreferencesView::makeSettingsCard(const GeneralPreferencesView::SettingsCard& card) {
    // Four sections (startup, refresh, battery and appearance), each under an upper-case header,
    // with dividers between them.
    auto* column = makeGeneralColumn(0);
    auto* layout = column->layout();
    const std::weak_ptr<GeneralPreferencesView> weak = model_;

    layout->addWidget(makeGeneralSectionHeader(card.startupHeader));
    layout->addWidget(makeLaunchAtLoginBlock(card.launchAtLogin));
    layout->addWidget(makeGeneralDivider());

    layout->addWidget(makeGeneralSectionHeader(card.refreshHeader));
    parts_.refresh = new QComboBox;
    parts_.refresh->setObjectName(QStringLiteral("refreshPicker"));
    parts_.refresh->setAccessibleName(generalText(card.refresh.title));
    // Each choice stores its seconds as item data, which render() matches and the handler reads
    // back.
    for (const auto& choice : card.refresh.choices)
        parts_.refresh->addItem(generalText(choice.label), QVariant::fromValue(choice.seconds));
    // activated fires only on a user's choice. Unlike the switches, no render() follows here, so
    // the picker keeps the choice until the next render.
    connect(parts_.refresh, &QComboBox::activated, this, [weak, picker = parts_.refresh](int index) {
        if (const auto model = weak.lock()) model->setRefreshIntervalSeconds(picker->itemData(index).toLongLong());
    });
    layout->addWidget(new KorvelSettingRow(generalText(card.refresh.title), std::nullopt, parts_.refresh));
    layout->addWidget(makeGeneralDivider());

    layout->addWidget(makeGeneralSectionHeader(card.batteryHeader));
    layout->addWidget(
        new KorvelSettingRow(generalText(card.lowBattery.title), std::nullopt, makeLowBatteryControl(card.lowBattery)));
    layout->addWidget(makeNotificationsBlock(card.notifications));
    layout->addWidget(makeGeneralDivider());

    layout->addWidget(makeGeneralSectionHeader(card.appearanceHeader));
    auto* dock = makeGeneralSwitch(card.dockIcon, QStringLiteral("dockIconSwitch"));
    connectGeneralSwitch(this, dock, [](GeneralPage& model, bool on) { model.setShowDockIcon(on); });
    parts_.dockIcon = dock;
    auto* dockRow = new KorvelSettingRow(generalText(card.dockIcon.title), std::nullopt, dock);
    // When there is no help text, the tooltip is set to an empty string.
    dockRow->setToolTip(generalText(card.dockIcon.help.value_or("")));
    layout->addWidget(dockRow);

    auto* menuBar = makeGeneralSwitch(card.menuBarItem, QStringLiteral("menuBarItemSwitch"));
    connectGeneralSwitch(this, menuBar, [](GeneralPage& model, bool on) { model.setShowMenuBarItem(on); });
    parts_.menuBarItem = menuBar;
    auto* menuBarRow = new KorvelSettingRow(generalText(card.menuBarItem.title), std::nullopt, menuBar);
    menuBarRow->setToolTip(generalText(card.menuBarItem.help.value_or("")));
    layout->addWidget(menuBarRow);

    parts_.menuBarDisplay = new QComboBox;
    parts_.menuBarDisplay->setObjectName(QStringLiteral("menuBarDisplayPicker"));
    parts_.menuBarDisplay->setAccessibleName(generalText(card.menuBarDisplay.title));
    for (const auto& choice : card.menuBarDisplay.choices)
        parts_.menuBarDisplay->addItem(generalText(choice.label), static_cast<int>(choice.mode));
    connect(parts_.menuBarDisplay, &QComboBox::activated, this, [weak, picker = parts_.menuBarDisplay](int index) {
        if (const auto model = weak.lock())
            model->setMenuBarDisplay(static_cast<MenuBarDisplayMode>(picker->itemData(index).toInt()));
    });
    parts_.menuBarDisplayRow =
        new KorvelSettingRow(generalText(card.menuBarDisplay.title), std::nullopt, parts_.menuBarDisplay);
    parts_.menuBarDisplayRow->setObjectName(QStringLiteral("menuBarDisplayRow"));
    // The row owns an opacity effect, whose value render() sets from the model.
    parts_.menuBarDisplayRow->setGraphicsEffect(new QGraphicsOpacityEffect(parts_.menuBarDisplayRow));
    layout->addWidget(parts_.menuBarDisplayRow);
    return column;
}

// A toggle row, then a status line made of a caption and the open-login-items button; both are
// kept in parts_ for render().
QWidget* QtGeneralPreferencesView::makeLaunchAtLoginBlock(const GeneralPreferencesView::LaunchAtLoginBlock& block) {
    auto* column = makeGeneralColumn(generalBlockSpacing);
    const std::weak_ptr<GeneralPreferencesView> weak = model_;
    auto* toggle = makeGeneralSwitch(block.toggle, QStringLiteral("launchAtLoginSwitch"));
    connectGeneralSwitch(this, toggle, [](GeneralPage& model, bool on) { model.setLaunchAtLogin(on); });
    parts_.launchAtLogin = toggle;
    column->layout()->addWidget(new KorvelSettingRow(generalText(block.toggle.title), std::nullopt, toggle));

    parts_.launchAtLoginStatus = makeGeneralCaption(block.statusText, QStringLiteral("launchAtLoginStatus"));
    parts_.openLoginItems = makeGeneralSmallButton(block.openLoginItemsTitle, QStringLiteral("openLoginItemsButton"));
    connect(parts_.openLoginItems, &QPushButton::clicked, this, [weak] {
        if (const auto model = weak.lock()) model->openLoginItemsSettings();
    });
    column->layout()->addWidget(makeGeneralStatusLine(parts_.launchAtLoginStatus, parts_.openLoginItems));
    return column;
}

// The visible value label next to the stepper. The stepper's buttons call the model through weak
// pointers, and render() refreshes both the label and the stepper.
QWidget* QtGeneralPreferencesView::makeLowBatteryControl(const GeneralPreferencesView::LowBatteryRow& row) {
    auto* control = new QWidget;
    auto* layout = new QHBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(generalStepperSpacing);
    parts_.lowBatteryValue = new QLabel(generalText(row.valueText));
    parts_.lowBatteryValue->setObjectName(QStringLiteral("lowBatteryValue"));
    parts_.lowBatteryValue->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(parts_.lowBatteryValue, 0, Qt::AlignVCenter);
    const std::weak_ptr<GeneralPreferencesView> weak = model_;
    auto* stepper = new GeneralStepper(
        generalText(row.title),
        [weak] {
            if (const auto model = weak.lock()) model->decrementLowBatteryThreshold();
        },
        [weak] {
            if (const auto model = weak.lock()) model->incrementLowBatteryThreshold();
        });
    parts_.lowBatteryStepper = stepper;
    layout->addWidget(stepper, 0, Qt::AlignVCenter);
    return control;
}

// A toggle row, then a hint line whose button opens the notification settings. render() shows that
// line only when the model asks for it.
QWidget* QtGeneralPreferencesView::makeNotificationsBlock(const GeneralPreferencesView::NotificationsBlock& block) {
    auto* column = makeGeneralColumn(generalBlockSpacing);
    const std::weak_ptr<GeneralPreferencesView> weak = model_;
    auto* toggle = makeGeneralSwitch(block.toggle, QStringLiteral("lowBatteryNotificationsSwitch"));
    connectGeneralSwitch(this, toggle,
                         [](GeneralPage& model, bool on) { model.setLowBatteryNotificationsEnabled(on); });
    parts_.lowBatteryNotifications = toggle;
    column->layout()->addWidget(new KorvelSettingRow(generalText(block.toggle.title), std::nullopt, toggle));

    auto* open = makeGeneralSmallButton(block.hintButtonTitle, QStringLiteral("openNotificationsButton"));
    open->setAccessibleDescription(generalText(block.hintButtonAccessibilityHint));
    open->setToolTip(generalText(block.hintButtonAccessibilityHint));
    connect(open, &QPushButton::clicked, this, [weak] {
        if (const auto model = weak.lock()) model->openNotificationSettings();
    });
    parts_.notificationsHint =
        makeGeneralStatusLine(makeGeneralCaption(block.hintText, QStringLiteral("notificationsHint")), open);
    parts_.notificationsHint->setObjectName(QStringLiteral("notificationsHintLine"));
    column->layout()->addWidget(parts_.notificationsHint);
    return column;
}

} // namespace korvel

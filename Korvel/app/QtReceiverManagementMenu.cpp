/*
 * Shows a receiver button whose menu and unpair confirmation are rebuilt from a
 * ReceiverManagementMenu model. Each model change calls render() directly, which starts or stops
 * the spinner timer to match showsProgress(), redraws the button icon, replaces every menu action,
 * and opens, updates or closes the confirmation box. While progress shows, the timer advances
 * spinnerStep_ and redraws only the button. Choosing an action or finishing the box reports back
 * to the model through choose(), confirmUnpair() and setConfirmationPresented().
 */
#include "Korvel/app/QtReceiverManagementMenu.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>

#include <utility>

namespace korvel {
namespace {

// The frame's buttons and the space beside the title on each side, in pixels.
constexpr int receiverTitleFrameRoom = 100;

// A message box takes the width of its texts; the window manager then cuts a longer title
// ("Unpa… evice"). The box keeps room for the title in bold beside the frame's buttons.
void keepTitleVisible(QMessageBox& box) {
    // This only works when the box's layout is a QGridLayout; otherwise the box is left as it is.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    // Example: a title 200 pixels wide in bold gives a 400-pixel spacer, with 100 pixels of room
    // on each side.
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 2 * receiverTitleFrameRoom;
    // The spacer goes in a new row spanning every column, widening the box without adding height.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

constexpr int receiverMenuSymbolSize = 16;
constexpr int receiverMenuSpinnerSteps = 12;

// A small indeterminate progress indicator: an open arc turned a step further on each frame.
QPixmap receiverMenuSpinnerFrame(const QColor& tint, int step, int size, qreal devicePixelRatio) {
    // The pixmap holds size times the ratio in physical pixels but reports size logical pixels
    // through its device pixel ratio.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 14% of the size, and the arc's box is inset by one pen width so the round caps
    // are not clipped.
    const qreal line = size * 0.14;
    painter.setPen(QPen(tint, line, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(line, line, size - 2 * line, size - 2 * line);
    // Qt angles are in sixteenths of a degree: the arc starts at 12 o'clock and moves 30°
    // clockwise per step, so step 3 gives 1440 − 3·480 = 0, the 3 o'clock position.
    const int start = 90 * 16 - step * (360 * 16 / receiverMenuSpinnerSteps);
    // A negative span draws 270° clockwise, leaving a quarter-circle gap.
    painter.drawArc(box, start, -270 * 16);
    return pixmap;
}

QString receiverMenuText(const std::string& text) { return QString::fromStdString(text); }

// A menu entry takes "&" as the mark of its shortcut letter; a device name shows it as written.
QString receiverMenuEntryText(const std::string& text) {
    // Example: "R&D Mouse" becomes "R&&D Mouse", which the menu shows as "R&D Mouse".
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

QtReceiverManagementMenu::QtReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes,
                                                   QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      model_(ReceiverManagementMenu::make(environment_, std::move(nodes))),
      button_(new QToolButton(this)),
      menu_(new QMenu(this)),
      spinner_(new QTimer(this)) {
    // The widget and its button share the same fixed buttonSize square.
    setFixedSize(buttonSize, buttonSize);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);

    button_->setObjectName(QStringLiteral("receiverMenuButton"));
    button_->setFixedSize(buttonSize, buttonSize);
    button_->setAutoRaise(true);
    button_->setIconSize(QSize(receiverMenuSymbolSize, receiverMenuSymbolSize));
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    button_->setToolTip(QString::fromUtf8(ReceiverManagementMenu::helpText));
    button_->setMenu(menu_);
    menu_->setObjectName(QStringLiteral("receiverMenu"));

    // At 80 ms per frame, the 12 frames make one full turn in 960 ms.
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % receiverMenuSpinnerSteps;
        renderButton();
    });

    // Unlike the profiles page, each model change redraws at once, inside the model's
    // notification.
    observation_ = model_->observe([this](ReceiverManagementMenu::Field) { render(); });
    render();
}

// The model goes with the widget; a command still waiting then only drops its answer.
QMessageBox* QtReceiverManagementMenu::confirmationBox() const { return confirmationBox_.data(); }

// The observation is dropped first, so no model notification during teardown reaches render().
QtReceiverManagementMenu::~QtReceiverManagementMenu() { observation_.reset(); }

// The nodes go to the model; any redraw follows from its notification.
void QtReceiverManagementMenu::setNodes(std::vector<DeviceGraphNode> nodes) { model_->setNodes(std::move(nodes)); }

void QtReceiverManagementMenu::render() {
    // The timer changes state only on a transition, and each new period of progress starts again
    // from step 0.
    if (model_->showsProgress() != spinner_->isActive()) {
        if (model_->showsProgress()) {
            spinnerStep_ = 0;
            spinner_->start();
        } else {
            spinner_->stop();
        }
    }
    renderButton();
    renderMenu();
    renderConfirmation();
}

void QtReceiverManagementMenu::renderButton() {
    const QColor tint = palette().color(QPalette::ButtonText);
    if (model_->showsProgress()) {
        button_->setIcon(
            QIcon(receiverMenuSpinnerFrame(tint, spinnerStep_, receiverMenuSymbolSize, devicePixelRatioF())));
    } else {
        button_->setIcon(QIcon(controlSymbolPixmap(ReceiverManagementMenu::buttonSymbol, tint, receiverMenuSymbolSize,
                                                   devicePixelRatioF())));
    }
    // The property mirrors the model's progress state so it can be read from the button.
    button_->setProperty("showsProgress", model_->showsProgress());
    button_->setAccessibleName(receiverMenuText(model_->accessibilityLabel()));
}

void QtReceiverManagementMenu::renderMenu() {
    // A chosen action may still be emitting: the old ones go on a later turn.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }
    const QColor tint = palette().color(QPalette::Text);
    const QColor destructiveTint = resolvedControlColor({ControlColor::Role::red}, palette());
    const auto items = model_->items();
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        // Only unpair entries follow the first item.
        if (index == 1) menu_->addSeparator();
        // Destructive entries get a red icon; the others use the palette's text colour.
        auto* action = new QAction(controlSymbolIcon(item.symbol, item.isDestructive ? destructiveTint : tint),
                                   receiverMenuEntryText(item.title), menu_);
        action->setEnabled(item.isEnabled);
        action->setProperty("symbolName", receiverMenuText(item.symbol));
        action->setProperty("destructive", item.isDestructive);
        // Each action captures its item by value and hands that copy back to the model through
        // choose().
        connect(action, &QAction::triggered, this, [this, item] { model_->choose(item); });
        menu_->addAction(action);
    }
}

void QtReceiverManagementMenu::renderConfirmation() {
    const auto confirmation = model_->confirmation();
    if (!confirmation) {
        if (confirmationBox_) {
            QMessageBox* box = confirmationBox_;
            // The box is dropped from confirmationBox_ before it hides, so if it still reports
            // finishing, confirmationFinished sees a different box and ignores it.
            confirmationBox_ = nullptr;
            box->hide();
            box->deleteLater();
        }
        return;
    }
    if (!confirmationBox_) {
        auto* box = new QMessageBox(QMessageBox::Warning, receiverMenuText(confirmation->title),
                                    receiverMenuText(confirmation->title), QMessageBox::NoButton, this);
        box->setInformativeText(receiverMenuText(confirmation->message));
        box->setObjectName(QStringLiteral("receiverUnpairConfirmation"));
        auto* cancel = box->addButton(receiverMenuText(confirmation->cancelTitle), QMessageBox::RejectRole);
        confirmButton_ = box->addButton(receiverMenuText(confirmation->confirmTitle), QMessageBox::DestructiveRole);
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        keepTitleVisible(*box);
        connect(box, &QMessageBox::finished, this, [this, box] { confirmationFinished(box); });
        confirmationBox_ = box;
        box->open();
    }
    // The confirm button's enabled state is refreshed on every render, including for a box opened
    // just now.
    if (confirmButton_) confirmButton_->setEnabled(confirmation->isConfirmEnabled);
}

void QtReceiverManagementMenu::confirmationFinished(QMessageBox* box) {
    if (box != confirmationBox_) return;
    // Only a click on the confirm button confirms; Cancel, Escape or closing the window leaves
    // clickedButton() on another button or null.
    const bool confirmed = box->clickedButton() && box->clickedButton() == confirmButton_;
    confirmationBox_ = nullptr;
    box->deleteLater();
    if (confirmed) model_->confirmUnpair();
    // Any way the alert closes clears the pending slot.
    model_->setConfirmationPresented(false);
}

} // namespace korvel

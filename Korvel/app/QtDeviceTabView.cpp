/*
 * Shows the Device page as a scrolling column of cards that redraw() rebuilds from scratch.
 * Device-model fields the page reads, orchestrator changes to the graph, the device list or the
 * monitoring flag, and the app becoming active all go through scheduleRedraw(), which queues at
 * most one redraw. That queued redraw waits while a popup or modal widget is open, and watches
 * that widget through an event filter and its destroyed signal. Each redraw saves an orchestrator
 * snapshot, lifts the kept menus and banner out of the old cards, deletes the cards, then builds
 * new ones for the page's state.
 */
#include "Korvel/app/QtDeviceTabView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/GlassCard.h"
#include "Korvel/app/QtDeviceTabCards.h"
#include "Korvel/app/QtReceiverManagementMenu.h"
#include "Korvel/app/QtTelemetryIssueBanner.h"
#include "Korvel/pages/DeviceTabCards.h"
#include "Korvel/pages/DeviceTabView.h"
#include "Korvel/state/AppState.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace korvel {
namespace {

// Uses deleteLater so the widget is destroyed from the event loop rather than inside a call that
// may still be running on it. Nulling the pointer makes the next card build a fresh widget; a null
// pointer is left alone.
template <typename Widget>
void dropEmbedded(QPointer<Widget>& widget) {
    if (!widget) return;
    widget->deleteLater();
    widget = nullptr;
}

} // namespace

QtDeviceTabView::QtDeviceTabView(PageEnvironment environment, QWidget* parent)
    : MainWindowSectionPage(parent),
      environment_(std::move(environment)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea;
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("deviceTabContent"));
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 16, 20, 20);
    column_->setSpacing(12);
    scrollArea_->setWidget(content);
    outer->addWidget(scrollArea_);

    // Only fields that DeviceTabView reports reading queue a redraw; changes to other device
    // fields leave the page as it is.
    deviceObservation_ = environment_.appState->device()->observe([this](DeviceModel::Field field) {
        if (DeviceTabView::readsField(field)) scheduleRedraw();
    });
    // The orchestrator notifies on any change, so the snapshot from the last redraw filters out
    // changes that would not alter the cards.
    orchestratorObservation_ = environment_.appState->deviceRuntime()->observeChanges([this] {
        if (orchestratorChangedSinceDrawn()) scheduleRedraw();
    });
    // A permission given elsewhere shows once the user comes back.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) scheduleRedraw();
    });
    redraw();
}

QtDeviceTabView::~QtDeviceTabView() = default;

void QtDeviceTabView::sectionShown() { redraw(); }

// redrawPending_ folds every request made before the queued call runs into one redraw. Because the
// timer has this as its context, the call is dropped if the page is destroyed first.
void QtDeviceTabView::scheduleRedraw() {
    if (redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, this, [this] { redrawUnlessSomethingIsOpen(); });
}

// A redraw moves the receiver menu to new cards; while a menu or a confirmation is open it waits
// until that closes, so the open menu is never disturbed.
void QtDeviceTabView::redrawUnlessSomethingIsOpen() {
    // A direct redraw() in between clears the flag, so a queued call that is no longer needed does
    // nothing.
    if (!redrawPending_) return;
    // A popup menu is looked for before a modal dialog, and the first one found is the widget the
    // redraw waits for.
    QWidget* open = QApplication::activePopupWidget();
    if (!open) open = QApplication::activeModalWidget();
    if (!open) {
        redraw();
        return;
    }
    // Already watching this widget, so a second filter or destroyed connection would only queue
    // duplicate retries.
    if (openPopup_ == open) return;
    if (openPopup_) openPopup_->removeEventFilter(this);
    openPopup_ = open;
    open->installEventFilter(this);
    // Covers a widget that is destroyed without a Hide reaching the filter. If both happen, the
    // second retry finds the flag already cleared and returns.
    QObject::connect(open, &QObject::destroyed, this,
                     [this] { QTimer::singleShot(0, this, [this] { redrawUnlessSomethingIsOpen(); }); });
}

bool QtDeviceTabView::eventFilter(QObject* watched, QEvent* event) {
    // On the watched widget's Hide, the watch ends and the check is queued, so it runs again only
    // after the hide has been handled.
    if (watched == openPopup_ && event->type() == QEvent::Hide) {
        openPopup_->removeEventFilter(this);
        openPopup_ = nullptr;
        QTimer::singleShot(0, this, [this] { redrawUnlessSomethingIsOpen(); });
    }
    return MainWindowSectionPage::eventFilter(watched, event);
}

bool QtDeviceTabView::orchestratorChangedSinceDrawn() const {
    const auto& orchestrator = *environment_.appState->deviceRuntime();
    // Any one of the three values differing from what redraw() saved is enough. Equal values mean
    // the cards on screen still match.
    return orchestrator.deviceGraph() != drawnGraph_ || orchestrator.devices() != drawnDevices_ ||
           orchestrator.isMonitoringActive() != drawnMonitoring_;
}

// Takes the kept widgets out of the cards about to be deleted.
void QtDeviceTabView::keepEmbeddedWidgets() {
    // Reparenting to the page takes each kept widget out of its card, so deleting the cards leaves
    // it alive. Hiding it keeps it from showing at the page's corner until a new card adds it
    // again.
    for (QWidget* kept : {static_cast<QWidget*>(waitingMenu_.data()), static_cast<QWidget*>(activeMenu_.data()),
                          static_cast<QWidget*>(banner_.data())}) {
        if (!kept) continue;
        kept->hide();
        kept->setParent(this);
    }
}

void QtDeviceTabView::redraw() {
    redrawPending_ = false;
    const auto& orchestrator = *environment_.appState->deviceRuntime();
    // Saved before the cards are built, so later notifications are compared with what this redraw
    // shows.
    drawnGraph_ = orchestrator.deviceGraph();
    drawnDevices_ = orchestrator.devices();
    drawnMonitoring_ = orchestrator.isMonitoringActive();
    // Must run before the column is emptied, or the kept widgets would be deleted along with their
    // cards.
    keepEmbeddedWidgets();
    // Also removes the previous stretch; its item has no widget, so delete receives null and does
    // nothing.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }

    const DeviceTabView page(environment_);
    const auto state = page.state();
    // A card that is no longer shown loses its state, as when it first appears.
    if (state != DeviceTabView::State::waitingForReceiver) dropEmbedded(waitingMenu_);
    if (state != DeviceTabView::State::activeDevice) {
        dropEmbedded(activeMenu_);
        dropEmbedded(banner_);
    }

    std::vector<QWidget*> cards;
    switch (state) {
    case DeviceTabView::State::waitingForReceiver: cards.push_back(waitingCard()); break;
    case DeviceTabView::State::activeDevice:
        cards.push_back(activeContent());
        for (const auto& further : page.secondaryDevices()) {
            cards.push_back(new QtSecondaryDeviceCard(SecondaryDeviceCard{further}));
        }
        break;
    case DeviceTabView::State::empty: cards.push_back(new QtEmptyDeviceCard(EmptyDeviceCard(environment_))); break;
    }
    for (QWidget* card : cards) {
        column_->addWidget(card);
        // Shown now, not at the layout's next turn, so the page never reads as empty in between.
        card->show();
    }
    // The spare height goes below the cards, never into them.
    column_->addStretch(1);
}

// An existing menu is given the new nodes instead of being rebuilt, so its state carries over from
// one redraw to the next.
QWidget* QtDeviceTabView::waitingCard() {
    const auto card = DeviceTabView(environment_).waitingCard();
    auto* surface = new GlassCard(8);
    surface->setObjectName(QStringLiteral("receiverWaitingCard"));
    auto* row = new QHBoxLayout(surface);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(deviceCardSymbolPixmap(ReceiverWaitingCard::symbol,
                                           resolvedControlColor({ControlColor::Role::secondary}, palette()), 16,
                                           devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    QFont headline = font();
    // A font sized in pixels reports pointSizeF() as -1, so 10 points is assumed instead. For
    // example, a 13-point font gives a 14.3-point headline.
    headline.setPointSizeF((font().pointSizeF() > 0 ? font().pointSizeF() : 10) * 1.1);
    headline.setWeight(QFont::DemiBold);
    texts->addWidget(deviceCardLabel(QString::fromStdString(card.title), headline, false));
    auto* detail = deviceCardLabel(QString::fromStdString(card.detail),
                                   controlFont(font(), ControlTextStyle::caption, QFont::Normal), true);
    detail->setObjectName(QStringLiteral("receiverWaitingDetail"));
    detail->setWordWrap(true);
    texts->addWidget(detail);
    if (card.pairingPrompt) texts->addWidget(pairingLine(*card.pairingPrompt, "receiverPairingPrompt", font()));
    if (card.pairingFailure) texts->addWidget(pairingLine(*card.pairingFailure, "receiverPairingFailure", font()));
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (waitingMenu_) {
        waitingMenu_->setNodes(card.menuNodes);
    } else {
        waitingMenu_ = new QtReceiverManagementMenu(environment_, card.menuNodes);
    }
    // Adding the kept menu to the row moves it into the new card. keepEmbeddedWidgets hid it, so
    // it must be shown again.
    row->addWidget(waitingMenu_, 0, Qt::AlignVCenter);
    waitingMenu_->show();
    return surface;
}

QWidget* QtDeviceTabView::activeContent() {
    // Called only from the activeDevice case of redraw(), where activeDevice() is dereferenced
    // without a check.
    const ActiveDeviceCard card(environment_, *DeviceTabView(environment_).activeDevice());
    // The menu and the banner follow the card: each is updated in place if it exists, created when
    // first needed, and deleted once the card stops showing it.
    if (card.showsReceiverMenu()) {
        if (activeMenu_) {
            activeMenu_->setNodes(card.receiverMenuNodes());
        } else {
            activeMenu_ = new QtReceiverManagementMenu(environment_, card.receiverMenuNodes());
        }
    } else {
        dropEmbedded(activeMenu_);
    }
    if (const auto message = card.bannerMessage()) {
        if (banner_) {
            banner_->setMessage(*message);
        } else {
            banner_ = new QtTelemetryIssueBanner(environment_, *message);
        }
    } else {
        dropEmbedded(banner_);
    }
    // Either pointer may be null when the card shows no menu or no banner.
    return new QtActiveDeviceCard(card, activeMenu_, banner_);
}

} // namespace korvel

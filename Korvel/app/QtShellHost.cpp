/*
 * Builds and owns the shell's Qt widgets for an AppDelegate that it holds only weakly: the tray
 * status item, the menu-bar popover with its controller, and one main window whose stacked layout
 * shows either the onboarding page or the main view. Most configure and present calls return early
 * while the delegate is gone or has no application state. The status item, popover and window are
 * each made once and then reused. The popover's callbacks reach the controller through a shared
 * weak slot that is filled only after the controller exists, because the controller needs the
 * popover first. presentationUpdate sets the activation policy, and the policy decides whether the
 * window appears in the taskbar.
 */
#include "Korvel/app/QtShellHost.h"

#include "Korvel/app/GlassCard.h"
#include "Korvel/app/KorvelIcon.h"
#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/MainWindowSizing.h"
#include "Korvel/app/QtMenuBarPopover.h"
#include "Korvel/app/QtStatusItem.h"
#include "Korvel/app/X11TaskbarEntry.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/MainWindowModel.h"
#include "Korvel/shell/MenuBarPopoverController.h"
#include "Korvel/shell/MenuBarPopoverView.h"
#include "Korvel/shell/ReleaseChannel.h"
#include "Korvel/shell/UpdateCheckTelemetry.h"
#include "Korvel/state/AppState.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QTimer>

namespace korvel {

namespace {

// Passed to both the popover model and the main window model, so both see the same channel.
bool isBetaChannel() { return currentReleaseChannel() == ReleaseChannel::beta; }

// The delegate toggles the popover; the popover opens under the tray icon where it is now.
class AnchoredPopover final : public MenuBarPopoverControlling {
public:
    // The popover is held by reference and not owned here. statusItem may be null, and toggle then
    // anchors to an empty rectangle.
    AnchoredPopover(std::shared_ptr<MenuBarPopoverController> controller, QtMenuBarPopover& popover,
                    const QtStatusItem* statusItem)
        : controller_(std::move(controller)),
          popover_(popover),
          statusItem_(statusItem) {}

    bool isShown() const override { return controller_->isShown(); }
    void toggle() override {
        // The anchor is read from the tray icon's geometry on each toggle, before the controller
        // acts, so a tray icon that has moved still places the popover under it.
        popover_.setAnchor(statusItem_ ? statusItem_->trayIcon().geometry() : QRect());
        controller_->toggle();
    }
    void close() override { controller_->close(); }

private:
    std::shared_ptr<MenuBarPopoverController> controller_;
    QtMenuBarPopover& popover_;
    const QtStatusItem* statusItem_;
};

} // namespace

// Only stores the executor for the popover controller and the quit callback shared by the menus
// and Ctrl+Q; no widgets are made until the configure and present calls.
QtShellHost::QtShellHost(asio::any_io_executor mainExecutor, std::function<void()> requestQuit)
    : mainExecutor_(std::move(mainExecutor)),
      requestQuit_(std::move(requestQuit)) {}

QtShellHost::~QtShellHost() { releaseWidgets(); }

void QtShellHost::attach(std::weak_ptr<AppDelegate> delegate) { delegate_ = std::move(delegate); }

QWidget* QtShellHost::mainWindow() const { return window_.get(); }

void QtShellHost::releaseWidgets() {
    // The controller refers to the popover.
    popoverController_.reset();
    // The popover and status item go next, then the window.
    popover_.reset();
    statusItem_.reset();
    // Only cleared here: the view sits in the window's layout, so the window deletes it as its
    // child when window_ is reset.
    mainView_ = nullptr;
    window_.reset();
}

void QtShellHost::configureStatusItem() {
    // A second call keeps the existing item.
    if (statusItem_) return;
    const auto delegate = delegate_;
    // The settings action captures a weak copy of the delegate, so the item never keeps the
    // delegate alive and does nothing once the delegate is gone.
    statusItem_ = std::make_unique<QtStatusItem>(delegate_, QtStatusItem::Actions{
                                                                [delegate] {
                                                                    if (const auto self = delegate.lock())
                                                                        self->openSettings();
                                                                },
                                                                requestQuit_,
                                                            });
}

void QtShellHost::startMenuBarStatusObservation() {
    if (const auto delegate = delegate_.lock()) delegate->startMenuBarStatusObserver();
}

void QtShellHost::configureMenuBarPopover() {
    const auto delegate = delegate_.lock();
    // Skipped without a delegate or application state, so a later call can still build it; once
    // built it is never rebuilt.
    if (popover_ || !delegate || !delegate->appState()) return;
    const auto& state = delegate->appState();
    auto model = MenuBarPopoverModel::make(state->device(), state->deviceRuntime(), isBetaChannel());
    // The controller is made after the popover; the popover's actions reach it through this.
    auto controllerSlot = std::make_shared<std::weak_ptr<MenuBarPopoverController>>();
    QtMenuBarPopover::Actions actions;
    // Each callback locks the slot, so an event arriving before the slot is filled below, or after
    // the controller is released, is dropped.
    actions.onDismiss = [controllerSlot] {
        if (const auto controller = controllerSlot->lock()) controller->close();
    };
    actions.onOpenDashboard = [weak = delegate_] {
        if (const auto self = weak.lock()) self->showMainWindow(MainWindowOpenSource::statusItem);
    };
    // The width is ignored; only the height reaches the controller.
    actions.onContentSizeChange = [controllerSlot](double, double height) {
        if (const auto controller = controllerSlot->lock()) controller->applyContentHeight(height);
    };
    actions.onRefresh = [weak = delegate_] {
        if (const auto self = weak.lock()) self->refreshDeviceFromMenuBarPopover();
    };
    actions.onQuit = requestQuit_;
    popover_ = std::make_unique<QtMenuBarPopover>(std::move(model), std::move(actions));
    // Preferences cached by setDesktopAccessibility before the popover existed still apply to it.
    popover_->setReduceMotion(accessibility_.reduceMotion);
    popover_->setAccessibilityTextSize(accessibility_.accessibilityTextSize);
    auto* popover = popover_.get();
    // The controller installs and removes deactivation monitors through the popover, captured as a
    // raw pointer that popover_ keeps valid.
    popoverController_ = MenuBarPopoverController::make(
        *popover, mainExecutor_,
        [popover](MenuBarPopoverController::ClickHandler handler) {
            return popover->addDeactivationMonitor(std::move(handler));
        },
        [popover](const MenuBarPopoverController::MonitorToken& token) { popover->removeDeactivationMonitor(token); });
    *controllerSlot = popoverController_;
    popover_->setPresentationObservers(
        [controllerSlot] {
            if (const auto controller = controllerSlot->lock()) controller->popoverWillShow();
        },
        [controllerSlot] {
            if (const auto controller = controllerSlot->lock()) controller->popoverDidClose();
        });
    // statusItem_ is null here if configureStatusItem has not run, and toggles then use an empty
    // anchor.
    delegate->setMenuBarPopover(std::make_shared<AnchoredPopover>(popoverController_, *popover_, statusItem_.get()));
}

void QtShellHost::applyPresentationSettings(bool activateOnChange) {
    const auto delegate = delegate_.lock();
    if (!delegate || !delegate->appState()) return;
    const auto& settings = *delegate->appState()->settings();
    // The new policy is derived from the previous one together with the dock-icon and
    // menu-bar-item settings; the status item's visibility and the taskbar entry follow it.
    const auto update =
        presentationUpdate(policy_, settings.showDockIcon(), settings.showMenuBarItem(), activateOnChange);
    policy_ = update.policy;
    if (statusItem_) statusItem_->applyVisibility();
    applyTaskbarEntry();
    if (!update.showsMainWindow) return;
    // The window is shown on a zero-delay timer, after the current event has been handled, and
    // through a weak delegate, so a delegate gone by then shows nothing.
    QTimer::singleShot(0, [weak = delegate_] {
        if (const auto self = weak.lock()) self->showMainWindow(MainWindowOpenSource::application);
    });
}

void QtShellHost::updateStatusItem() {
    if (statusItem_) statusItem_->refresh();
}

void QtShellHost::setRegularActivationPolicy() {
    // The taskbar entry follows at once when a window exists.
    policy_ = ActivationPolicy::regular;
    applyTaskbarEntry();
}

void QtShellHost::presentMainWindow() {
    if (!window_) {
        // Without a delegate or application state no window is made, and nothing is shown.
        makeMainWindow();
        if (!window_) return;
    } else {
        // A minimized window is restored before it is shown and raised.
        if (window_->isMinimized()) window_->showNormal();
        // The settings command may have chosen a section while the window was open.
        if (mainView_) mainView_->reloadSelection();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Applied again because the window may have been made just now.
    applyTaskbarEntry();
}

void QtShellHost::makeMainWindow() {
    const auto delegate = delegate_.lock();
    if (!delegate || !delegate->appState()) return;
    // Closing only hides it: the same window comes back on the next demand.
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("main");
    window_->setWindowTitle("Korvel");
    // The window manager's title bar and task switcher show this window, not the view inside it;
    // the windows opened over it inherit the icon.
    window_->setWindowIcon(korvelIcon());
    // Owned by the window. Later code reaches it through window_->layout() with a static_cast, so
    // it must stay a QStackedLayout.
    new QStackedLayout(window_.get());
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_.get());
    // Ctrl+Q in the window goes to the same quit callback as the menus.
    QObject::connect(quit, &QShortcut::activated, [this] { requestQuit_(); });

    // The onboarding page is used only when the delegate asks for it and a factory was given;
    // otherwise the window opens straight on the main view.
    if (delegate->showOnboarding() && onboardingPage_) {
        // No limits while the onboarding shows.
        auto page = onboardingPage_([this] { finishOnboardingWindowTransition(); });
        // The layout takes the page, and the window then owns it.
        static_cast<QStackedLayout*>(window_->layout())->addWidget(page.release());
        window_->resize(toQSize(MainWindowGeometry::onboardingContentSize));
    } else {
        showMainView();
        applyMainWindowLimits(*window_);
        window_->resize(toQSize(MainWindowGeometry::defaultContentSize));
    }
    // Centred on the first screen's free area; without a screen the platform places it.
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        const auto available = screen->availableGeometry();
        // For example, with a free area of 1920×1040 at the origin and a window of 1000×700, the
        // centre is (959, 519) and the window moves to (459, 169).
        window_->move(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
}

void QtShellHost::showMainView() {
    const auto delegate = delegate_.lock();
    if (!window_ || !delegate || !delegate->appState()) return;
    auto* stack = static_cast<QStackedLayout*>(window_->layout());
    // The main view is made once; later calls only bring it forward, and an onboarding page stays
    // in the stack behind it.
    if (!mainView_) {
        auto model = std::make_shared<MainWindowModel>(MainWindowModel::environmentFor(
            delegate->appState(), delegate->standardDefaults(),
            UpdateCheckTelemetry::runningVersion(mainObservabilityBundle()), isBetaChannel()));
        // A raw pointer: the window owns the view once the layout holds it.
        mainView_ = new KorvelMainWindow(std::move(model), sectionPages_,
                                         KorvelMainWindow::Options{accessibility_.reduceMotion});
        // Hosted inside the window, not a window of its own.
        mainView_->setWindowFlags(Qt::Widget);
        stack->addWidget(mainView_);
    }
    stack->setCurrentWidget(mainView_);
}

void QtShellHost::setDesktopAccessibility(const DesktopAccessibilityPreferences& preferences) {
    // Cached first so that a popover or main view made later picks the preferences up; the
    // glass-card setting is process-wide.
    accessibility_ = preferences;
    GlassCard::setDesktopReducesTransparency(preferences.reduceTransparency);
    if (popover_) {
        popover_->setReduceMotion(preferences.reduceMotion);
        popover_->setAccessibilityTextSize(preferences.accessibilityTextSize);
    }
    if (mainView_) mainView_->setReduceMotion(preferences.reduceMotion);
}

void QtShellHost::finishOnboardingWindowTransition() {
    // Called by the onboarding page's finish callback. The flag is cleared first, so a window made
    // later opens on the main view; the window is then switched over, given its limits, and fitted
    // to its screen, since it was sized for onboarding.
    if (const auto delegate = delegate_.lock()) delegate->setShowOnboarding(false);
    showMainView();
    if (!window_) return;
    window_->setWindowTitle("Korvel");
    applyMainWindowLimits(*window_);
    fitWindowToItsScreen(*window_);
}

void QtShellHost::applyTaskbarEntry() {
    // The entry is shown only under the regular policy; presentMainWindow applies it again once a
    // window exists.
    if (window_) setShowsInTaskbar(*window_, policy_ == ActivationPolicy::regular);
}

} // namespace korvel

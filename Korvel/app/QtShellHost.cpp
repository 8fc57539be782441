#include "Korvel/app/QtShellHost.h"

#include "Korvel/AppDelegate.h"
#include "Korvel/AppState.h"
#include "Korvel/SettingsModel.h"
#include "Korvel/app/X11TaskbarEntry.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace korvel {

namespace {

constexpr int mainWindowWidth = 860;
constexpr int mainWindowHeight = 640;
constexpr int mainWindowMinimumHeight = 480;
constexpr int mainWindowMaximumHeight = 860;

} // namespace

QtShellHost::QtShellHost(std::function<void()> requestQuit) : requestQuit_(std::move(requestQuit)) {}

QtShellHost::~QtShellHost() = default;

void QtShellHost::attach(std::weak_ptr<AppDelegate> delegate) { delegate_ = std::move(delegate); }

void QtShellHost::applyPresentationSettings(bool activateOnChange) {
    const auto delegate = delegate_.lock();
    if (!delegate || !delegate->appState()) return;
    const auto& settings = *delegate->appState()->settings();
    const auto update =
        presentationUpdate(policy_, settings.showDockIcon(), settings.showMenuBarItem(), activateOnChange);
    policy_ = update.policy;
    statusItemVisible_ = update.statusItemVisible;
    applyTaskbarEntry();
    if (!update.showsMainWindow) return;
    QTimer::singleShot(0, [weak = delegate_] {
        if (const auto self = weak.lock()) self->showMainWindow(MainWindowOpenSource::application);
    });
}

void QtShellHost::setRegularActivationPolicy() {
    policy_ = ActivationPolicy::regular;
    applyTaskbarEntry();
}

void QtShellHost::presentMainWindow() {
    if (!window_) makeMainWindow();
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
    applyTaskbarEntry();
}

void QtShellHost::makeMainWindow() {
    // Closing only hides it: the same window comes back on the next demand.
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("main");
    window_->setWindowTitle("Korvel");
    // The width is fixed; the height may vary within the limits.
    window_->setMinimumSize(mainWindowWidth, mainWindowMinimumHeight);
    window_->setMaximumSize(mainWindowWidth, mainWindowMaximumHeight);
    window_->resize(mainWindowWidth, mainWindowHeight);
    auto* layout = new QVBoxLayout(window_.get());
    auto* title = new QLabel("Korvel", window_.get());
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_.get());
    QObject::connect(quit, &QShortcut::activated, [this] { requestQuit_(); });
    // Centred on the first screen's free area; without a screen the platform places it.
    if (const auto* screen = QGuiApplication::primaryScreen()) {
        const auto available = screen->availableGeometry();
        window_->move(available.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
}

void QtShellHost::applyTaskbarEntry() {
    if (window_) setShowsInTaskbar(*window_, policy_ == ActivationPolicy::regular);
}

} // namespace korvel

#include "Korvel/app/QtShellHost.h"

#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

namespace korvel {

QtShellHost::QtShellHost(std::function<void()> requestQuit) : requestQuit_(std::move(requestQuit)) {}

QtShellHost::~QtShellHost() = default;

void QtShellHost::presentMainWindow() {
    if (!window_) {
        // Closing only hides it: the same window comes back on the next demand.
        window_ = std::make_unique<QWidget>();
        window_->setObjectName("main");
        window_->setWindowTitle("Korvel");
        window_->resize(860, 640);
        auto* layout = new QVBoxLayout(window_.get());
        auto* title = new QLabel("Korvel", window_.get());
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window_.get());
        QObject::connect(quit, &QShortcut::activated, [this] { requestQuit_(); });
    }
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace korvel

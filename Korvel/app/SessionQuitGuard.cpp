#include "Korvel/app/SessionQuitGuard.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace korvel {

SessionQuitGuard::SessionQuitGuard(QCoreApplication& application, std::function<void()> onQuitRequest)
    : application_(application),
      onQuitRequest_(std::move(onQuitRequest)) {
    application_.installEventFilter(this);
}

SessionQuitGuard::~SessionQuitGuard() { application_.removeEventFilter(this); }

void SessionQuitGuard::quitNow() {
    quitAllowed_ = true;
    QCoreApplication::quit();
}

bool SessionQuitGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &application_ || event->type() != QEvent::Quit || quitAllowed_) {
        return QObject::eventFilter(watched, event);
    }
    // Held: the loop must keep serving the restore of the buttons, which ends in quitNow().
    if (onQuitRequest_) onQuitRequest_();
    return true;
}

} // namespace korvel

/*
 * Coalesces render requests. schedule or scheduleAfter sets pending_ and queues one run on
 * context_. Later requests are dropped until it runs, and run clears the flag first, so rendering
 * may schedule again.
 */
#include "Korvel/app/DeferredRender.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <utility>

namespace korvel {

DeferredRender::DeferredRender(QObject* context, std::function<void()> render)
    : context_(context),
      render_(std::move(render)) {}

void DeferredRender::schedule() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        context_, [this] { run(); }, Qt::QueuedConnection);
}

void DeferredRender::scheduleAfter(std::chrono::milliseconds delay) {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(delay, context_, [this] { run(); });
}

void DeferredRender::run() {
    pending_ = false;
    render_();
}

} // namespace korvel

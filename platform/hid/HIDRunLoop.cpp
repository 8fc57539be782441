/*
 * run() records its thread for isCurrent() before blocking in the context; stop() drops the work
 * guard and stops the context so run() returns.
 */
#include "platform/hid/HIDRunLoop.h"

namespace korvel {

HIDRunLoop::HIDRunLoop() : keepAlive_(asio::make_work_guard(context_)) {}

void HIDRunLoop::run() {
    runner_ = std::this_thread::get_id();
    context_.run();
}

void HIDRunLoop::stop() {
    keepAlive_.reset();
    context_.stop();
}

bool HIDRunLoop::isCurrent() const { return runner_.load() == std::this_thread::get_id(); }

} // namespace korvel

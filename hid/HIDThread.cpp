#include "hid/HIDThread.h"

#include "hid/HIDThreadError.h"

#include <pthread.h>

#include <string>
#include <thread>

namespace korvel {

std::shared_ptr<HIDThread> HIDThread::startNew(std::chrono::milliseconds startupWait) {
    auto thread = std::make_shared<HIDThread>();
    thread->start(startupWait);
    return thread;
}

void HIDThread::start(std::chrono::milliseconds startupWait) {
    // Detached: the body holds the object, so the thread may end after every owner let go.
    std::thread([self = shared_from_this()] { self->body(); }).detach();
    if (readySemaphore_.try_acquire_for(startupWait) && runLoop()) return;
    {
        // A thread that comes up late finds itself abandoned and ends without running; one that
        // came up in between has its loop stopped.
        std::lock_guard lock(runLoopLock_);
        abandoned_ = true;
        if (runLoop_) runLoop_->stop();
    }
    throw HIDThreadError::runLoopUnavailable();
}

std::shared_ptr<HIDRunLoop> HIDThread::runLoop() const {
    std::lock_guard lock(runLoopLock_);
    return runLoop_;
}

void HIDThread::retainUntilExit(std::shared_ptr<void> object) {
    std::lock_guard lock(retainedObjectLock_);
    retainedObjectsUntilExit_.push_back(std::move(object));
}

bool HIDThread::waitUntilFinished(std::chrono::steady_clock::time_point deadline) {
    if (!finishedSemaphore_.try_acquire_until(deadline)) return false;
    finishedSemaphore_.release(); // the thread has ended for every later waiter too
    return true;
}

void HIDThread::body() {
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
    auto loop = std::make_shared<HIDRunLoop>(); // its work guard keeps it running with nothing scheduled
    bool abandoned;
    {
        std::lock_guard lock(runLoopLock_);
        abandoned = abandoned_;
        if (!abandoned) runLoop_ = loop;
    }
    readySemaphore_.release();
    // A loop stopped before it runs returns at once.
    if (!abandoned) loop->run();

    std::vector<std::shared_ptr<void>> released;
    {
        std::lock_guard lock(retainedObjectLock_);
        released.swap(retainedObjectsUntilExit_);
    }
    released.clear();
    finishedSemaphore_.release();
}

} // namespace korvel

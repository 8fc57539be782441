/*
 * Shares one open handle per device identity among leases. lease() either joins a live session or
 * becomes the only opener: it registers an Opening whose future later callers wait on, then runs
 * the opener outside the lock. Each lease counts once in activeLeases, and the last release()
 * closes the handle. closeAll() and closeDevice() close sessions outright and flag any openings in
 * progress. Handles are always closed after the registry lock is released, and each lease releases
 * itself through the session's weak registry pointer.
 */
#include "hid/HIDDeviceOpenRegistry.h"

#include "hid/HIDError.h"

namespace korvel {

std::shared_ptr<HIDDeviceOpenLease> HIDDeviceOpenRegistry::lease(const std::string& identity,
                                                                 const DeviceOpener& open) {
    // A waiter must check again once the opener finishes. Example: A and B lease one identity, and
    // A opens while B waits. B's next pass finds A's session and counts a second lease. If A's
    // open threw, B's next pass finds nothing and B opens itself.
    for (;;) {
        std::shared_ptr<Opening> opening;
        std::promise<void> finished;
        {
            std::lock_guard lock(lock_);
            auto found = sessions_.find(identity);
            if (found != sessions_.end() && !found->second->isClosed) {
                ++found->second->activeLeases;
                return std::make_shared<HIDDeviceOpenLease>(found->second);
            }
            auto inProgress = openings_.find(identity);
            if (inProgress != openings_.end()) {
                opening = inProgress->second;
            } else {
                openings_[identity] = std::make_shared<Opening>(Opening{finished.get_future().share()});
            }
        }
        if (opening) {
            opening->done.wait(); // then share its session, or open anew if it failed
            continue;
        }

        auto session = std::make_shared<HIDDeviceOpenSession>();
        session->identity = identity;
        session->registry = weak_from_this();
        session->activeLeases = 1;
        bool closeRequested = false;
        try {
            session->handle = open();
        } catch (...) {
            {
                std::lock_guard lock(lock_);
                // Erased before set_value so that woken waiters find no stale Opening and one of
                // them becomes the next opener.
                openings_.erase(identity);
            }
            finished.set_value();
            throw;
        }
        {
            std::lock_guard lock(lock_);
            const auto mine = openings_.find(identity);
            // A close-all or close-device during the open keeps the session out of the map with
            // zero leases. The lease's later release then returns early, so the handle is closed
            // only once, here.
            closeRequested = mine != openings_.end() && mine->second->closeRequested;
            if (mine != openings_.end()) openings_.erase(mine);
            if (closeRequested) {
                session->isClosed = true;
                session->activeLeases = 0;
            } else {
                sessions_[identity] = session;
            }
        }
        finished.set_value();
        // A removal or close-all came while it opened: the lease fails as theirs would have.
        if (closeRequested) session->handle->close();
        return std::make_shared<HIDDeviceOpenLease>(session);
    }
}

void HIDDeviceOpenRegistry::release(const std::shared_ptr<HIDDeviceOpenSession>& session) {
    {
        std::lock_guard lock(lock_);
        // Closed sessions and counts already at zero return at once. Example: with two leases, the
        // first release goes from 2 to 1 and returns. The second reaches 0, marks the session
        // closed and closes the handle.
        if (session->isClosed || session->activeLeases <= 0) return;
        if (--session->activeLeases > 0) return;
        session->isClosed = true;
        auto found = sessions_.find(session->identity);
        // Erased only if the map still holds this very session, so another session under the same
        // identity stays registered.
        if (found != sessions_.end() && found->second == session) sessions_.erase(found);
    }
    session->handle->close();
}

void HIDDeviceOpenRegistry::closeAll() {
    std::vector<std::shared_ptr<HIDDeviceOpenSession>> closing;
    {
        std::lock_guard lock(lock_);
        for (auto& [identity, session] : sessions_) {
            if (session->isClosed) continue;
            session->isClosed = true;
            session->activeLeases = 0;
            closing.push_back(session);
        }
        sessions_.clear();
        for (auto& [identity, opening] : openings_) opening->closeRequested = true;
    }
    closeHandles(closing);
}

void HIDDeviceOpenRegistry::closeDevice(const std::string& identity) {
    std::vector<std::shared_ptr<HIDDeviceOpenSession>> closing;
    {
        std::lock_guard lock(lock_);
        // Flagged even when no session exists yet, so an open in progress closes as soon as it
        // completes.
        if (auto opening = openings_.find(identity); opening != openings_.end()) opening->second->closeRequested = true;
        auto found = sessions_.find(identity);
        if (found == sessions_.end()) return;
        auto session = found->second;
        sessions_.erase(found);
        if (session->isClosed) return;
        session->isClosed = true;
        session->activeLeases = 0;
        closing.push_back(std::move(session));
    }
    closeHandles(closing);
}

void HIDDeviceOpenRegistry::closeHandles(const std::vector<std::shared_ptr<HIDDeviceOpenSession>>& sessions) {
    for (const auto& session : sessions) session->handle->close();
}

std::size_t HIDDeviceOpenRegistry::sessionCount() const {
    std::lock_guard lock(lock_);
    return sessions_.size();
}

HIDDeviceOpenLease::HIDDeviceOpenLease(std::shared_ptr<HIDDeviceOpenSession> session)
    : session_(std::move(session)),
      handle_(session_->handle),
      scope_(HIDScopedInputReportHandle::makeScope()) {}

HIDDeviceOpenLease::~HIDDeviceOpenLease() { close(); }

bool HIDDeviceOpenLease::isReleased() const {
    std::lock_guard lock(lock_);
    return isReleased_;
}

asio::awaitable<HIDReport> HIDDeviceOpenLease::sendReport(HIDReport report, std::optional<Duration> timeout) {
    // asio awaitables start suspended, so this check runs when the send is first awaited; only a
    // release before that point is caught here.
    if (isReleased()) throw HIDError::closed();
    auto reply = co_await handle_->sendReport(std::move(report), timeout);
    co_return reply;
}

asio::awaitable<HIDReport> HIDDeviceOpenLease::sendReport(HIDReport report, std::optional<Duration> timeout,
                                                          Preflight preflight) {
    if (isReleased()) throw HIDError::closed();
    auto reply = co_await handle_->sendReport(std::move(report), timeout, std::move(preflight));
    co_return reply;
}

HIDInputReportStream HIDDeviceOpenLease::inputReports() {
    if (isReleased()) {
        // A released lease hands out an already finished stream, so a reader sees its end rather
        // than an error.
        auto [stream, continuation] = HIDInputReportStream::make();
        continuation.finish();
        return std::move(stream);
    }
    return handle_->inputReports(scope_);
}

void HIDDeviceOpenLease::close() {
    {
        std::lock_guard lock(lock_);
        // The destructor calls close as well; only the first call gets past this flag.
        if (isReleased_) return;
        isReleased_ = true;
    }
    // This lease's streams end before the release can close the shared handle. With the registry
    // gone, only the streams end.
    handle_->finishInputReports(scope_);
    if (auto registry = session_->registry.lock()) registry->release(session_);
}

} // namespace korvel

#include "hid/HIDDeviceOpenRegistry.h"

#include "hid/HIDError.h"

namespace korvel {

std::shared_ptr<HIDDeviceOpenLease> HIDDeviceOpenRegistry::lease(const std::string& identity,
                                                                 const DeviceOpener& open) {
    std::lock_guard lock(lock_);
    auto found = sessions_.find(identity);
    if (found != sessions_.end() && !found->second->isClosed) {
        ++found->second->activeLeases;
        return std::make_shared<HIDDeviceOpenLease>(found->second);
    }
    auto session = std::make_shared<HIDDeviceOpenSession>();
    session->identity = identity;
    session->handle = open();
    session->registry = weak_from_this();
    session->activeLeases = 1;
    sessions_[identity] = session;
    return std::make_shared<HIDDeviceOpenLease>(session);
}

void HIDDeviceOpenRegistry::release(const std::shared_ptr<HIDDeviceOpenSession>& session) {
    std::lock_guard lock(lock_);
    if (session->isClosed || session->activeLeases <= 0) return;
    if (--session->activeLeases > 0) return;
    session->isClosed = true;
    auto found = sessions_.find(session->identity);
    if (found != sessions_.end() && found->second == session) sessions_.erase(found);
    session->handle->close();
}

void HIDDeviceOpenRegistry::closeAll() {
    std::lock_guard lock(lock_);
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [identity, session] : sessions) {
        if (session->isClosed) continue;
        session->isClosed = true;
        session->activeLeases = 0;
        session->handle->close();
    }
}

void HIDDeviceOpenRegistry::closeDevice(const std::string& identity) {
    std::lock_guard lock(lock_);
    auto found = sessions_.find(identity);
    if (found == sessions_.end()) return;
    auto session = found->second;
    sessions_.erase(found);
    if (session->isClosed) return;
    session->isClosed = true;
    session->activeLeases = 0;
    session->handle->close();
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
        auto [stream, continuation] = HIDInputReportStream::make();
        continuation.finish();
        return std::move(stream);
    }
    return handle_->inputReports(scope_);
}

void HIDDeviceOpenLease::close() {
    {
        std::lock_guard lock(lock_);
        if (isReleased_) return;
        isReleased_ = true;
    }
    handle_->finishInputReports(scope_);
    if (auto registry = session_->registry.lock()) registry->release(session_);
}

} // namespace korvel

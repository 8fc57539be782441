#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/UnifyingPairing.h"

#include <exception>

namespace korvel {

namespace pairing_session_operations {

const Logger& pairingLogger() {
    static const Logger logger("com.velkarin.korvel", "DeviceRuntime");
    return logger;
}

} // namespace pairing_session_operations

std::shared_ptr<HIDDeviceHandle> DeviceRuntime::openPairingLease(const DeviceOperationContext& context) {
    if (!context.deviceRef) return context.handle;
    try {
        return makeGatedHandle(hidManager_->openDevice(*context.deviceRef), context.deviceRef->identity());
    } catch (...) {
        pairing_session_operations::pairingLogger().error("Could not open the receiver for pairing: {}",
                                                          exceptionText(std::current_exception(), "unknown error"));
        return context.handle;
    }
}

void DeviceRuntime::releasePairingLease(const std::shared_ptr<HIDDeviceHandle>& lease) {
    if (lease && lease != deviceHandle_) lease->close();
}

void DeviceRuntime::beginReceiverPairingSession(ReceiverPairingSession session, HIDInputReportStream reports,
                                                std::optional<std::string> prompt) {
    session.generation = ++receiverPairingGeneration_;
    const auto generation = session.generation;
    receiverPairing_ = std::move(session);
    receiverPairingPrompt_ = std::move(prompt);
    deviceInventoryEvents_->publish();
    auto follow = runReceiverPairingSession(weak_from_this(), std::move(reports), generation);
    receiverPairingTask_ = spawnTask(asio::any_io_executor(strand_), std::move(follow));
}

asio::awaitable<void> DeviceRuntime::stopReceiverPairingSession() {
    const auto session = *receiverPairing_;
    const auto lease = endReceiverPairingSession(std::nullopt);
    cancelReceiverPairingTask();
    const ManageReceiverPairingUseCase pairing;
    bool acknowledged = false;
    if (!session.isBolt) {
        acknowledged = co_await pairing.closePairingLock(*lease);
    } else if (session.step == ReceiverPairingSession::Step::pairing && session.found) {
        acknowledged = co_await pairing.cancelBoltPairing(*lease, session.found->address);
    } else {
        acknowledged = co_await pairing.cancelBoltDiscovery(*lease);
    }
    releasePairingLease(lease);
    if (!acknowledged) throw DeviceError::hidCommandFailed();
    co_return;
}

std::shared_ptr<HIDDeviceHandle> DeviceRuntime::endReceiverPairingSession(std::optional<std::string> failure) {
    std::shared_ptr<HIDDeviceHandle> lease;
    if (receiverPairing_) lease = receiverPairing_->handle;
    receiverPairing_.reset();
    receiverPairingPrompt_.reset();
    receiverPairingFailure_ = std::move(failure);
    if (receiverPairingFailure_) {
        pairing_session_operations::pairingLogger().error("Receiver pairing failed: {}", *receiverPairingFailure_);
    }
    deviceInventoryEvents_->publish();
    return lease;
}

void DeviceRuntime::cancelReceiverPairingTask() {
    if (receiverPairingTask_) receiverPairingTask_->cancel();
    receiverPairingTask_.reset();
}

// Holds the runtime weakly: a runtime that is gone ends the task at its next report.
asio::awaitable<void> DeviceRuntime::runReceiverPairingSession(std::weak_ptr<DeviceRuntime> weakSelf,
                                                               HIDInputReportStream reports, int64_t generation) {
    for (;;) {
        auto report = co_await reports.next();
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        auto self = weakSelf.lock();
        if (!self || !self->receiverPairing_ || self->receiverPairing_->generation != generation) co_return;
        if (!report) {
            // The receiver went away: nothing more will be heard of this pairing.
            self->releasePairingLease(self->endReceiverPairingSession(std::nullopt));
            co_return;
        }
        HIDReport bytes(report->bytes().begin(), report->bytes().end());
        const bool goesOn = co_await self->handleReceiverPairingReport(std::move(bytes), generation);
        if (!goesOn) co_return;
    }
}

asio::awaitable<bool> DeviceRuntime::handleReceiverPairingReport(HIDReport report, int64_t generation) {
    if (receiverPairing_->isBolt) {
        const bool goesOn = co_await handleBoltPairingReport(std::move(report), generation);
        co_return goesOn;
    }
    co_return handleUnifyingLockReport(report);
}

bool DeviceRuntime::handleUnifyingLockReport(const HIDReport& report) {
    const auto status = UnifyingPairing::parseLockStatus(report);
    if (!status || status->isOpen) return true;
    // A device that paired closes the lock without an error, its connection announced just before.
    if (status->errorCode == UnifyingPairing::noError) {
        releasePairingLease(endReceiverPairingSession(std::nullopt));
        adoptNewlyPairedDevice(std::nullopt);
        return false;
    }
    releasePairingLease(endReceiverPairingSession(UnifyingPairing::lockErrorText(status->errorCode)));
    return false;
}

void DeviceRuntime::adoptNewlyPairedDevice(std::optional<uint8_t> slot) {
    if (slot) {
        pairing_session_operations::pairingLogger().info("Receiver paired a device in slot {}",
                                                         static_cast<int>(*slot));
    } else {
        pairing_session_operations::pairingLogger().info("Receiver closed its pairing lock after a pairing");
    }
    // A receiver without a connected target may have it replaced by the new mouse; a connected
    // target stays and the new slot shows beside it.
    rescanReceiversNow();
}

} // namespace korvel

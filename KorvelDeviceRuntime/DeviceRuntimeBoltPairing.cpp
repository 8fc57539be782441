#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"

#include <exception>

namespace korvel {

namespace bolt_pairing_operations {

const Logger& boltPairingLogger() {
    static const Logger logger("com.velkarin.korvel", "DeviceRuntime");
    return logger;
}

std::string noDeviceFoundText() { return "No device was found to pair."; }

std::string discoveryErrorText(uint8_t code) {
    return "The receiver reported discovery error " + std::to_string(code) + ".";
}

} // namespace bolt_pairing_operations

// A Bolt receiver has no pairing lock: it discovers devices for the time given, and the runtime
// pairs the first one it hears of. The receiver's notifications drive the rest, in a task that
// outlives this operation; the application learns of it through the device inventory.
asio::awaitable<void> DeviceRuntime::performOpenBoltPairing(DeviceOperationContext context, uint8_t timeoutSeconds) {
    cancelBoltPairingTask();
    boltPairing_.reset();
    receiverPairingPrompt_.reset();
    receiverPairingFailure_.reset();
    const ManageReceiverPairingUseCase pairing;
    // Subscribed before the request: the receiver's first notifications come with its answer.
    auto reports = context.handle->inputReports();
    std::exception_ptr failure;
    try {
        HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
        const bool acknowledged = co_await pairing.startBoltDiscovery(*context.handle, timeoutSeconds, std::move(check));
        if (!acknowledged) throw DeviceError::hidCommandFailed();
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The discovery may have started: it is cancelled again whatever went wrong.
        const bool cancelled = co_await pairing.cancelBoltDiscovery(*context.handle);
        if (!cancelled) {
            throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"),
                                              DeviceError::hidCommandFailed().errorDescription());
        }
        std::rethrow_exception(failure);
    }
    BoltPairingSession session;
    session.generation = ++boltPairingGeneration_;
    session.context = context;
    boltPairing_ = session;
    deviceInventoryEvents_->publish();
    auto follow = runBoltPairingSession(weak_from_this(), std::move(reports), session.generation);
    boltPairingTask_ = spawnTask(asio::any_io_executor(strand_), std::move(follow));
    co_return;
}

// Cancels whichever step runs: the pairing of the device found, else the discovery.
asio::awaitable<void> DeviceRuntime::performCloseBoltPairing() {
    const auto handle = deviceHandle_;
    std::optional<BoltPairing::Address> pairingAddress;
    if (boltPairing_ && boltPairing_->step == BoltPairingSession::Step::pairing && boltPairing_->found) {
        pairingAddress = boltPairing_->found->address;
    }
    if (boltPairing_ || receiverPairingPrompt_) endBoltPairingSession(std::nullopt);
    cancelBoltPairingTask();
    const ManageReceiverPairingUseCase pairing;
    bool acknowledged = false;
    if (pairingAddress) {
        acknowledged = co_await pairing.cancelBoltPairing(*handle, *pairingAddress);
    } else {
        acknowledged = co_await pairing.cancelBoltDiscovery(*handle);
    }
    if (!acknowledged) throw DeviceError::hidCommandFailed();
    co_return;
}

void DeviceRuntime::endBoltPairingSession(std::optional<std::string> failure) {
    boltPairing_.reset();
    receiverPairingPrompt_.reset();
    receiverPairingFailure_ = std::move(failure);
    if (receiverPairingFailure_) {
        bolt_pairing_operations::boltPairingLogger().error("Bolt pairing failed: {}", *receiverPairingFailure_);
    }
    deviceInventoryEvents_->publish();
}

void DeviceRuntime::cancelBoltPairingTask() {
    if (boltPairingTask_) boltPairingTask_->cancel();
    boltPairingTask_.reset();
}

// Holds the runtime weakly: a runtime that is gone ends the task at its next report.
asio::awaitable<void> DeviceRuntime::runBoltPairingSession(std::weak_ptr<DeviceRuntime> weakSelf,
                                                           HIDInputReportStream reports, int64_t generation) {
    for (;;) {
        auto report = co_await reports.next();
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        auto self = weakSelf.lock();
        if (!self || !self->boltPairing_ || self->boltPairing_->generation != generation) co_return;
        if (!report) {
            // The receiver's handle closed: nothing more will be heard of this pairing.
            self->endBoltPairingSession(std::nullopt);
            co_return;
        }
        HIDReport bytes(report->bytes().begin(), report->bytes().end());
        const bool goesOn = co_await self->handleBoltPairingReport(std::move(bytes), generation);
        if (!goesOn) co_return;
    }
}

asio::awaitable<bool> DeviceRuntime::handleBoltPairingReport(HIDReport report, int64_t generation) {
    using Step = BoltPairingSession::Step;
    auto& session = *boltPairing_;
    if (session.step == Step::discovering) {
        if (const auto part = BoltPairing::parseDeviceDiscovery(report)) {
            // Only the first device heard is paired; the parts of others are ignored.
            if (!session.counter) session.counter = part->counter;
            if (part->counter != *session.counter) co_return true;
            if (!session.found) session.found = BoltPairing::DiscoveredDevice{part->counter, 0, {}, 0, std::nullopt};
            if (part->part == 0) {
                session.found->kind = part->kind;
                session.found->address = part->address;
                session.found->authentication = part->authentication;
                session.hasAddress = true;
            } else {
                session.found->name = part->name;
                session.hasName = true;
            }
            if (!session.hasAddress || !session.hasName) co_return true;
            const bool goesOn = co_await pairDiscoveredBoltDevice(generation);
            co_return goesOn;
        }
        if (const auto status = BoltPairing::parseDiscoveryStatus(report)) {
            if (status->isDiscovering && status->errorCode == 0) co_return true;
            // A device heard without its name is still paired when the discovery ends.
            if (status->errorCode == 0 && session.hasAddress) {
                const bool goesOn = co_await pairDiscoveredBoltDevice(generation);
                co_return goesOn;
            }
            endBoltPairingSession(status->errorCode == 0
                                      ? bolt_pairing_operations::noDeviceFoundText()
                                      : bolt_pairing_operations::discoveryErrorText(status->errorCode));
            co_return false;
        }
        co_return true;
    }
    if (const auto passkey = BoltPairing::parsePasskeyRequest(report)) {
        auto prompt = BoltPairing::passkeyInstruction(*passkey, *session.found);
        if (prompt && prompt != receiverPairingPrompt_) {
            receiverPairingPrompt_ = std::move(prompt);
            deviceInventoryEvents_->publish();
        }
        co_return true;
    }
    if (const auto status = BoltPairing::parsePairingStatus(report)) {
        using Kind = BoltPairing::PairingStatus::Kind;
        if (status->kind == Kind::paired) {
            bolt_pairing_operations::boltPairingLogger().info("Bolt receiver paired a device in slot {}",
                                                              static_cast<int>(status->slot));
            endBoltPairingSession(std::nullopt);
            // The new slot shows once the receiver is probed again.
            rescanReceiversNow();
            co_return false;
        }
        if (status->kind == Kind::failed) {
            endBoltPairingSession(BoltPairing::pairingErrorText(status->errorCode));
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> DeviceRuntime::pairDiscoveredBoltDevice(int64_t generation) {
    auto& session = *boltPairing_;
    session.step = BoltPairingSession::Step::pairing;
    const auto device = *session.found;
    const auto context = session.context;
    const ManageReceiverPairingUseCase pairing;
    HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
    bool acknowledged = false;
    std::optional<std::string> failure;
    try {
        acknowledged = co_await pairing.pairBoltDevice(*context.handle, device, std::move(check));
    } catch (const HIDAuthorizedReportNotSent& refused) {
        failure = exceptionText(refused.underlying(), "unknown error");
    } catch (...) {
        failure = exceptionText(std::current_exception(), "unknown error");
    }
    // Stopped or replaced meanwhile: whoever did that has told the receiver.
    if (!boltPairing_ || boltPairing_->generation != generation) co_return false;
    if (!acknowledged && !failure) failure = DeviceError::hidCommandFailed().errorDescription();
    if (!failure) co_return true;
    endBoltPairingSession(failure);
    co_return false;
}

} // namespace korvel

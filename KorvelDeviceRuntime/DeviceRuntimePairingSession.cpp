/*
 * Runs a receiver's pairing session on the runtime's strand. Beginning a session gives it a new
 * generation, stores it, publishes an inventory event and spawns two tasks: one reads input
 * reports and the other waits for a deadline. Both tasks hold the runtime weakly and stop once the
 * stored session's generation no longer matches theirs, so a newer session retires older tasks
 * without touching them. Every way a session ends goes through endReceiverPairingSession, which
 * clears the session, cancels the deadline, records any failure text and hands back the handle
 * lease for the caller to release. Unifying receivers are followed through lock-status reports
 * here, and Bolt reports go to handleBoltPairingReport.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/UnifyingPairing.h"

#include <chrono>
#include <exception>

namespace korvel {

namespace pairing_session_operations {

// Built on the first call and shared by every function in this file.
const Logger& pairingLogger() {
    static const Logger logger("com.velkarin.korvel", "DeviceRuntime");
    return logger;
}

// A Unifying receiver's own lock time-out when none is given.
constexpr uint8_t receiverDefaultTimeoutSeconds = 30;
// Beyond the receiver's time-out: time for its own end to arrive first.
constexpr auto deadlineMargin = std::chrono::seconds(5);
// Byte 2 of a report is compared with connectionNotification, and linkNotEstablished is a bit
// tested in byte 4. A connection report with that bit set is not taken as an announced device.
constexpr uint8_t connectionNotification = 0x41;
constexpr uint8_t linkNotEstablished = 0x40;

// Failure texts are stored in receiverPairingFailure_ and logged when a session ends with them.
std::string noMouseFoundText() { return "No mouse was found to pair."; }
std::string lockClosedWithoutPairingText() { return "The receiver closed pairing without pairing a mouse."; }
std::string pairingTimedOutText() { return "The pairing did not end in time."; }

} // namespace pairing_session_operations

// Opens a separate gated handle when the context names a device. With no deviceRef, or when
// opening throws, it logs and falls back to the context's own handle.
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

// Closes only a lease opened apart from the runtime's deviceHandle_, so the shared handle stays
// open for other work. A null lease is ignored.
void DeviceRuntime::releasePairingLease(const std::shared_ptr<HIDDeviceHandle>& lease) {
    if (lease && lease != deviceHandle_) lease->close();
}

void DeviceRuntime::beginReceiverPairingSession(ReceiverPairingSession session, HIDInputReportStream reports,
                                                std::optional<std::string> prompt) {
    // Incrementing first gives each session a generation never used before. For example, after
    // generation 3 the new session gets 4, and any task still carrying 3 stops at its next check.
    session.generation = ++receiverPairingGeneration_;
    // Generation and time-out are copied out because the session is moved into receiverPairing_ on
    // the next lines.
    const auto generation = session.generation;
    const auto timeoutSeconds = session.timeoutSeconds;
    receiverPairing_ = std::move(session);
    receiverPairingPrompt_ = std::move(prompt);
    deviceInventoryEvents_->publish();
    // The report task is spawned before the deadline, and both run on strand_ with the same
    // generation.
    auto follow = runReceiverPairingSession(weak_from_this(), std::move(reports), generation);
    receiverPairingTask_ = spawnTask(asio::any_io_executor(strand_), std::move(follow));
    armReceiverPairingDeadline(generation, timeoutSeconds);
}

void DeviceRuntime::armReceiverPairingDeadline(int64_t generation, uint8_t timeoutSeconds) {
    using namespace pairing_session_operations;
    // Only one deadline may run, so an earlier one is cancelled before a new one is spawned.
    if (receiverPairingDeadline_) receiverPairingDeadline_->cancel();
    // A time-out of 0 means the receiver's default. So 0 gives 30 s plus the 5 s margin, a 35 s
    // deadline, while 10 gives 15 s.
    const auto seconds = timeoutSeconds == 0 ? receiverDefaultTimeoutSeconds : timeoutSeconds;
    auto deadline = runReceiverPairingDeadline(weak_from_this(), continuousClock_,
                                               std::chrono::seconds(seconds) + deadlineMargin, generation);
    receiverPairingDeadline_ = spawnTask(asio::any_io_executor(strand_), std::move(deadline));
}

// Holds the runtime weakly while it sleeps.
asio::awaitable<void> DeviceRuntime::runReceiverPairingDeadline(std::weak_ptr<DeviceRuntime> weakSelf,
                                                                std::shared_ptr<Clock> clock, Duration after,
                                                                int64_t generation) {
    try {
        // A sleep ended by cancellation returns quietly without touching the session.
        co_await sleepFor(*clock, after);
    } catch (const CancellationError&) {
        co_return;
    }
    // The sleep may finish normally even though the task was cancelled meanwhile, so cancellation
    // is checked again.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    // If the runtime is gone, the deadline does nothing.
    if (const auto self = weakSelf.lock()) co_await self->endReceiverPairingAtDeadline(generation);
    co_return;
}

// A deadline whose generation no longer matches the stored session is ignored. Otherwise the
// failure text depends on the step: still searching gives the no-mouse text, and the pairing step
// gives the time-out text. The receiver is then asked to stop. A Unifying receiver closes its
// lock. A Bolt receiver cancels the pairing with the found device's address when in the pairing
// step with a device found, and cancels discovery otherwise. Exceptions from the receiver are
// swallowed and count as unconfirmed, which is only logged.
asio::awaitable<void> DeviceRuntime::endReceiverPairingAtDeadline(int64_t generation) {
    using namespace pairing_session_operations;
    if (!receiverPairing_ || receiverPairing_->generation != generation) co_return;
    // This task is the deadline: the session's end must not cancel it halfway.
    receiverPairingDeadline_.reset();
    // Copied before endReceiverPairingSession clears receiverPairing_.
    const auto session = *receiverPairing_;
    const bool searching = session.step != ReceiverPairingSession::Step::pairing;
    const auto lease = endReceiverPairingSession(searching ? noMouseFoundText() : pairingTimedOutText());
    cancelReceiverPairingTask();
    const ManageReceiverPairingUseCase pairing;
    bool stopped = false;
    try {
        if (!session.isBolt) {
            stopped = co_await pairing.closePairingLock(*lease);
        } else if (!searching && session.found) {
            stopped = co_await pairing.cancelBoltPairing(*lease, session.found->address);
        } else {
            stopped = co_await pairing.cancelBoltDiscovery(*lease);
        }
    } catch (...) {
    }
    // The lease is released whether or not the receiver confirmed.
    if (!stopped) pairingLogger().error("The receiver did not confirm the end of its pairing at the deadline");
    releasePairingLease(lease);
    co_return;
}

// Best effort for shutdown: with no session it does nothing. A failed stop is logged and not
// rethrown, so quitting goes on.
asio::awaitable<void> DeviceRuntime::stopReceiverPairingForTermination() {
    if (!receiverPairing_) co_return;
    std::exception_ptr failure;
    try {
        co_await stopReceiverPairingSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        pairing_session_operations::pairingLogger().error("Could not stop the receiver's pairing before quitting: {}",
                                                          exceptionText(failure, "unknown error"));
    } else {
        pairing_session_operations::pairingLogger().info("Stopped the receiver's pairing before quitting");
    }
    co_return;
}

// Expects receiverPairing_ to hold a session, as stopReceiverPairingForTermination checks first.
// Unlike the deadline, it ends without failure text. It reports an unconfirmed stop by throwing
// hidCommandFailed, after the lease is released.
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

// With no session the lease stays null, and the prompt, failure and deadline state are still
// cleared and an event is published.
std::shared_ptr<HIDDeviceHandle> DeviceRuntime::endReceiverPairingSession(std::optional<std::string> failure) {
    std::shared_ptr<HIDDeviceHandle> lease;
    if (receiverPairing_) lease = receiverPairing_->handle;
    receiverPairing_.reset();
    receiverPairingPrompt_.reset();
    if (receiverPairingDeadline_) receiverPairingDeadline_->cancel();
    receiverPairingDeadline_.reset();
    // A nullopt here erases any earlier failure text, so a clean end leaves no failure shown.
    receiverPairingFailure_ = std::move(failure);
    if (receiverPairingFailure_) {
        pairing_session_operations::pairingLogger().error("Receiver pairing failed: {}", *receiverPairingFailure_);
    }
    deviceInventoryEvents_->publish();
    return lease;
}

// Cancels and drops both tasks. On the end paths above, endReceiverPairingSession has already
// emptied the deadline slot, so only the report task is left to cancel.
void DeviceRuntime::cancelReceiverPairingTask() {
    if (receiverPairingTask_) receiverPairingTask_->cancel();
    receiverPairingTask_.reset();
    if (receiverPairingDeadline_) receiverPairingDeadline_->cancel();
    receiverPairingDeadline_.reset();
}

// Holds the runtime weakly: a runtime that is gone ends the task at its next report.
asio::awaitable<void> DeviceRuntime::runReceiverPairingSession(std::weak_ptr<DeviceRuntime> weakSelf,
                                                               HIDInputReportStream reports, int64_t generation) {
    for (;;) {
        auto report = co_await reports.next();
        // A wait for the next report may outlive a cancellation, so it is checked after each
        // report.
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        auto self = weakSelf.lock();
        // A destroyed runtime, an ended session or a newer generation ends this task without
        // touching the current session.
        if (!self || !self->receiverPairing_ || self->receiverPairing_->generation != generation) co_return;
        // A null report means the stream has ended.
        if (!report) {
            // The receiver went away: nothing more will be heard of this pairing.
            self->releasePairingLease(self->endReceiverPairingSession(std::nullopt));
            co_return;
        }
        // Copied into an owned HIDReport before the handler, which takes it by value across its
        // awaits.
        HIDReport bytes(report->bytes().begin(), report->bytes().end());
        const bool goesOn = co_await self->handleReceiverPairingReport(std::move(bytes), generation);
        // The handler returns false once it has ended the session.
        if (!goesOn) co_return;
    }
}

asio::awaitable<bool> DeviceRuntime::handleReceiverPairingReport(HIDReport report, int64_t generation) {
    // Relies on the session check the report loop makes just before this call.
    if (receiverPairing_->isBolt) {
        const bool goesOn = co_await handleBoltPairingReport(std::move(report), generation);
        co_return goesOn;
    }
    co_return handleUnifyingLockReport(report);
}

// Returns true to keep reading reports and false once it has ended the session. Only a lock that
// closed with no error after an announced connection counts as a paired device.
bool DeviceRuntime::handleUnifyingLockReport(const HIDReport& report) {
    using namespace pairing_session_operations;
    // A connection notification of at least 5 bytes with the link bit clear records an announced
    // device, and the report is not parsed as a lock status.
    if (report.size() >= 5 && report[2] == connectionNotification && !(report[4] & linkNotEstablished)) {
        receiverPairing_->deviceAnnounced = true;
        return true;
    }
    const auto status = UnifyingPairing::parseLockStatus(report);
    // Unparsable reports and a lock still open leave the session running.
    if (!status || status->isOpen) return true;
    if (status->errorCode == UnifyingPairing::noError) {
        // A device that paired closes the lock without an error, its connection announced just
        // before; a lock closed without one paired nothing.
        if (!receiverPairing_->deviceAnnounced) {
            releasePairingLease(endReceiverPairingSession(lockClosedWithoutPairingText()));
            return false;
        }
        releasePairingLease(endReceiverPairingSession(std::nullopt));
        adoptNewlyPairedDevice(std::nullopt);
        return false;
    }
    // A lock closed with an error ends the session with the text lockErrorText gives for that
    // code.
    releasePairingLease(endReceiverPairingSession(UnifyingPairing::lockErrorText(status->errorCode)));
    return false;
}

// The slot is only logged. The Unifying path passes nullopt because its lock report names no slot.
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

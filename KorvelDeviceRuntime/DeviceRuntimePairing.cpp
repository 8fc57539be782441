#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/UnifyingPairing.h"

#include <algorithm>
#include <exception>
#include <set>

namespace korvel {

namespace pairing_operations {

bool isReceiver(const std::optional<uint16_t>& transportProductID) {
    return transportProductID && HIDPPConstants::isKnownReceiver(*transportProductID);
}

void requireReceiver(const DeviceOperationContext& context) {
    if (!isReceiver(context.transportProductID)) throw DeviceError::receiverNotFound();
}

} // namespace pairing_operations

asio::awaitable<void> DeviceRuntime::withPairingGate(std::shared_ptr<DeviceRuntime> self,
                                                     std::function<asio::awaitable<void>()> body) {
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

asio::awaitable<void> DeviceRuntime::openReceiverPairing(uint8_t timeoutSeconds) {
    auto operation = openReceiverPairingOnceDiscovered(shared_from_this(), timeoutSeconds);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

// A receiver just plugged in (or just reset by a rediscovery) is in hand once its discovery ends;
// it is waited for outside the gate, which that discovery's hydration takes.
asio::awaitable<void> DeviceRuntime::openReceiverPairingOnceDiscovered(std::shared_ptr<DeviceRuntime> self,
                                                                       uint8_t timeoutSeconds) {
    co_await self->waitForReceiverDiscovery();
    std::function<asio::awaitable<void>()> body = [self, timeoutSeconds] {
        return self->performOpenReceiverPairing(timeoutSeconds);
    };
    co_await withPairingGate(self, std::move(body));
    co_return;
}

asio::awaitable<void> DeviceRuntime::waitForReceiverDiscovery() {
    std::set<UUID> waited;
    while (!deviceHandle_ || !pairing_operations::isReceiver(target_.activeTransportProductID)) {
        const auto pending = std::find_if(discoveryTasks_.begin(), discoveryTasks_.end(),
                                          [&waited](const auto& entry) { return !waited.contains(entry.second.id); });
        if (pending == discoveryTasks_.end()) co_return;
        const auto record = pending->second;
        // A run that ended without removing its record is not waited for again.
        waited.insert(record.id);
        try {
            co_await record.task.cancellableValue();
        } catch (...) {
            // A discovery that failed or was abandoned has ended too.
        }
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
    }
}

asio::awaitable<void> DeviceRuntime::closeReceiverPairing() {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self] { return self->performCloseReceiverPairing(); };
    auto operation = withPairingGate(self, std::move(body));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::unpairReceiverDevice(uint8_t slot) {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self, slot] { return self->performUnpairReceiverDevice(slot); };
    auto operation = withPairingGate(self, std::move(body));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::performOpenReceiverPairing(uint8_t timeoutSeconds) {
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto context = makeOperationContext();
    pairing_operations::requireReceiver(context);
    // A pairing still followed is replaced: the receiver takes the new request in its place.
    if (receiverPairing_) releasePairingLease(endReceiverPairingSession(std::nullopt));
    cancelReceiverPairingTask();
    receiverPairingPrompt_.reset();
    receiverPairingFailure_.reset();
    const ManageReceiverPairingUseCase pairing;

    // The pairing runs on a lease of its own, which it keeps until it ends.
    auto lease = openPairingLease(context);
    // Subscribed before the request: the receiver's first notifications come with its answer.
    auto reports = lease->inputReports();
    std::exception_ptr failure;
    // The receiver answers this request by announcing its devices: those link-ups are no return
    // of the target. They arrive before the open that follows is answered.
    ++ownArrivalRequests_;
    try {
        // Its acknowledgement does not matter; an error ends the operation before the lock is touched.
        HIDDeviceHandle::Preflight arrivalCheck = [context] { ensureOperationEpochsCurrent(context); };
        co_await pairing.requestDeviceArrivalReport(*lease, std::move(arrivalCheck));
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        --ownArrivalRequests_;
        releasePairingLease(lease);
        std::rethrow_exception(failure);
    }
    // A Bolt receiver has no pairing lock: it discovers devices for the time given, and the
    // pairing of the first one heard of follows (DeviceRuntimeBoltPairing.cpp).
    const bool isBolt = HIDPPConstants::isBoltReceiver(*context.transportProductID);
    try {
        HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
        bool acknowledged = false;
        if (isBolt) {
            acknowledged = co_await pairing.startBoltDiscovery(*lease, timeoutSeconds, std::move(check));
        } else {
            acknowledged = co_await pairing.openPairingLock(*lease, timeoutSeconds, std::move(check));
        }
        if (!acknowledged) throw DeviceError::hidCommandFailed();
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (...) {
        failure = std::current_exception();
    }
    --ownArrivalRequests_;
    if (!failure) {
        ReceiverPairingSession session;
        session.step = isBolt ? ReceiverPairingSession::Step::discovering : ReceiverPairingSession::Step::lockOpen;
        session.handle = std::move(lease);
        session.isBolt = isBolt;
        session.timeoutSeconds = timeoutSeconds;
        auto prompt = isBolt ? std::nullopt : std::optional<std::string>(UnifyingPairing::instruction);
        beginReceiverPairingSession(std::move(session), std::move(reports), std::move(prompt));
        co_return;
    }
    // The open may have reached the receiver: it is undone whatever went wrong.
    bool undone = false;
    if (isBolt) {
        undone = co_await pairing.cancelBoltDiscovery(*lease);
    } else {
        undone = co_await pairing.closePairingLock(*lease);
    }
    releasePairingLease(lease);
    if (!undone) {
        throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"),
                                          DeviceError::hidCommandFailed().errorDescription());
    }
    std::rethrow_exception(failure);
    co_return;
}

// No shutting-down check and no context: closing the lock is also part of quitting. A pairing in
// progress is stopped on the receiver it runs on, whatever the runtime's handle is now.
asio::awaitable<void> DeviceRuntime::performCloseReceiverPairing() {
    if (receiverPairing_) {
        co_await stopReceiverPairingSession();
        co_return;
    }
    if (!deviceHandle_ || !pairing_operations::isReceiver(target_.activeTransportProductID)) {
        throw DeviceError::receiverNotFound();
    }
    const auto handle = deviceHandle_;
    const ManageReceiverPairingUseCase pairing;
    bool acknowledged = false;
    if (HIDPPConstants::isBoltReceiver(*target_.activeTransportProductID)) {
        acknowledged = co_await pairing.cancelBoltDiscovery(*handle);
    } else {
        acknowledged = co_await pairing.closePairingLock(*handle);
    }
    if (!acknowledged) throw DeviceError::hidCommandFailed();
    co_return;
}

asio::awaitable<void> DeviceRuntime::performUnpairReceiverDevice(uint8_t slot) {
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto context = makeOperationContext();
    pairing_operations::requireReceiver(context);
    if (!ReceiverDiscoveryPolicy::isValidSlot(slot)) throw DeviceError::unexpectedResponse();

    const ManageReceiverPairingUseCase pairing;
    HIDDeviceHandle::Preflight check = [context] { ensureOperationEpochsCurrent(context); };
    bool acknowledged = false;
    std::exception_ptr notSent;
    std::exception_ptr failure;
    try {
        // A Bolt receiver unpairs through its own pairing register; it has no 0xB2.
        if (HIDPPConstants::isBoltReceiver(*context.transportProductID)) {
            acknowledged = co_await pairing.unpairBolt(*context.handle, slot, std::move(check));
        } else {
            acknowledged = co_await pairing.unpair(*context.handle, slot, std::move(check));
        }
    } catch (const HIDAuthorizedReportNotSent& refused) {
        notSent = refused.underlying();
    } catch (...) {
        failure = std::current_exception();
    }
    if (notSent) std::rethrow_exception(notSent);
    if (acknowledged) {
        if (!applyReceiverUnpair(slot, context)) throw DeviceError::operationSuperseded();
        co_return;
    }
    if (!failure) failure = std::make_exception_ptr(DeviceError::hidCommandFailed());
    if (DeviceError::holds(failure, DeviceError::Kind::operationSuperseded)) std::rethrow_exception(failure);

    // The request may have taken effect before its answer was lost: the slot decides.
    const auto inventory = co_await readUnpairedSlotInventory(slot, context);
    const bool emptied = inventory.kind() == ReceiverSlotInventoryResult::Kind::disconnected;
    if (emptied && applyReceiverUnpair(slot, context)) co_return;
    std::rethrow_exception(failure);
    co_return;
}

asio::awaitable<ReceiverSlotInventoryResult> DeviceRuntime::readUnpairedSlotInventory(uint8_t slot,
                                                                                      DeviceOperationContext context) {
    const bool sameReceiver = deviceHandle_ && deviceHandle_ == context.handle &&
                              target_.activeDeviceRef == context.deviceRef && context.transportProductID &&
                              context.transportProductID == target_.activeTransportProductID;
    if (!sameReceiver) co_return ReceiverSlotInventoryResult::unknown();
    const ReadReceiverPairingInfoUseCase reader;
    if (HIDPPConstants::isBoltReceiver(*context.transportProductID)) {
        auto inventory = co_await reader.slotInventory(*context.handle, slot, true);
        co_return inventory;
    }
    // Only the registers this receiver has: a Unifying receiver may answer the Bolt ones with an
    // error that is not "empty", which would turn an unpair that worked into a failure.
    auto inventory = co_await reader.unifyingSlotInventory(*context.handle, slot);
    co_return inventory;
}

bool DeviceRuntime::applyReceiverUnpair(uint8_t slot, const DeviceOperationContext& context) {
    try {
        ensureOperationContextCurrent(context);
    } catch (const DeviceError&) {
        return false;
    }
    const auto serial = pairingSerial(slot);
    std::erase_if(target_.activeReceiverPairings,
                  [slot](const ReceiverPairingInfo& pairing) { return pairing.deviceIndex == slot; });
    if (target_.activePairingInfo && target_.activePairingInfo->deviceIndex == slot) target_.activePairingInfo.reset();
    updateReceiverPairingInventory(slot, context.transportIdentity, serial);
    if (!target_.activeTargetIsReceiverBacked || target_.deviceIndex != slot) return true;

    // The active target is gone; the receiver's handle and transport stay for the next one.
    invalidateTargetSession();
    advanceDiscoveryGeneration();

    cancelPeriodicRefresh();
    cancelButtonEventTask();
    forgetAdoptedTarget();
    clearTelemetryState(true);
    // The last mouse unpaired leaves a receiver with nothing paired, which is no fault.
    if (target_.activeReceiverPairings.empty()) {
        runtimeError_.reset();
    } else if (target_.activeTransportProductID) {
        runtimeError_ = receiverNoFeaturesMessage(*target_.activeTransportProductID);
    }
    return true;
}

} // namespace korvel

#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/HIDPPConstants.h"

#include <exception>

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
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self, timeoutSeconds] {
        return self->performOpenReceiverPairing(timeoutSeconds);
    };
    auto operation = withPairingGate(self, std::move(body));
    co_await runOn(strand_, std::move(operation));
    co_return;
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
    const ManageReceiverPairingUseCase pairing;

    // Its acknowledgement does not matter; an error ends the operation before the lock is touched.
    HIDDeviceHandle::Preflight arrivalCheck = [context] { ensureOperationEpochsCurrent(context); };
    co_await pairing.requestDeviceArrivalReport(*context.handle, std::move(arrivalCheck));
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    if (HIDPPConstants::isBoltReceiver(*context.transportProductID)) {
        co_await performOpenBoltPairing(context, timeoutSeconds);
        co_return;
    }

    std::exception_ptr failure;
    try {
        HIDDeviceHandle::Preflight openCheck = [context] { ensureOperationEpochsCurrent(context); };
        const bool acknowledged =
            co_await pairing.openPairingLock(*context.handle, timeoutSeconds, std::move(openCheck));
        if (!acknowledged) throw DeviceError::hidCommandFailed();
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // The open may have reached the receiver: the lock is closed again whatever went wrong.
    const bool closed = co_await pairing.closePairingLock(*context.handle);
    if (!closed) {
        throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"),
                                          DeviceError::hidCommandFailed().errorDescription());
    }
    std::rethrow_exception(failure);
    co_return;
}

// No shutting-down check and no context: closing the lock is also part of quitting.
asio::awaitable<void> DeviceRuntime::performCloseReceiverPairing() {
    if (!deviceHandle_ || !pairing_operations::isReceiver(target_.activeTransportProductID)) {
        throw DeviceError::receiverNotFound();
    }
    if (HIDPPConstants::isBoltReceiver(*target_.activeTransportProductID)) {
        co_await performCloseBoltPairing();
        co_return;
    }
    const auto handle = deviceHandle_;
    const ManageReceiverPairingUseCase pairing;
    const bool acknowledged = co_await pairing.closePairingLock(*handle);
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
    if (target_.activeTransportProductID) runtimeError_ = receiverNoFeaturesMessage(*target_.activeTransportProductID);
    return true;
}

} // namespace korvel

/*
 * Before a write through a receiver slot, reads the slot's pairing record from the receiver and
 * compares its serial and wireless PID with the pairing the operation expects. Every failed check
 * throws operationSuperseded instead of letting the write reach a different device.
 */
#include "KorvelDeviceRuntime/ReceiverTargetVerification.h"

#include "KorvelServices/DeviceError.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/detail/TextHelpers.h"

namespace korvel {

std::optional<ReceiverPairingInfo> ReceiverTargetVerification::expectedPairing(const ActiveTargetState& target,
                                                                               uint8_t slot) {
    if (target.activePairingInfo && target.activePairingInfo->deviceIndex == slot) return target.activePairingInfo;
    for (const auto& pairing : target.activeReceiverPairings) {
        if (pairing.deviceIndex == slot) return pairing;
    }
    return std::nullopt;
}

asio::awaitable<DeviceOperationContext> ReceiverTargetVerification::verify(DeviceOperationContext context,
                                                                           ActiveTargetState target,
                                                                           PresentTarget presentTarget) {
    if (!target.activeTargetIsReceiverBacked) co_return context;

    const uint8_t slot = context.deviceIndex;
    // Only slots 1 to 6, on a known receiver with a non-empty transport identity, can be read.
    // Anything else counts as superseded, not as an I/O failure.
    const bool routable = slot >= 1 && slot <= 6 && context.transportProductID &&
                          HIDPPConstants::knownReceiverProductIDs().contains(*context.transportProductID) &&
                          context.transportIdentity && !context.transportIdentity->empty();
    if (!routable) throw DeviceError::operationSuperseded();
    const auto expected = expectedPairing(target, slot);
    // Without a serial there is nothing that tells one paired mouse from the next.
    if (!expected || !expected->serial || detail::trimmedWhitespace(*expected->serial).empty()) {
        throw DeviceError::operationSuperseded();
    }

    // The receiver family decides which pairing-record read is made.
    const bool isBolt = HIDPPConstants::isBoltReceiver(*context.transportProductID);
    const auto read = co_await ReadReceiverPairingInfoUseCase{}.pairingRecord(*context.handle, slot, isBolt);
    // The runtime may have moved on during the read, so the epochs and the present target are
    // checked again before the result is used.
    context.ensureEpochsCurrent();
    context.ensureCurrent(presentTarget());
    // The serial as the receiver reports it, untrimmed.
    const bool sameDevice =
        read && read->serial && *read->serial == *expected->serial && read->wirelessPID == expected->wirelessPID;
    if (!sameDevice) throw DeviceError::operationSuperseded();
    co_return context;
}

} // namespace korvel

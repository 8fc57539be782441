#pragma once

#include "KorvelDeviceRuntime/ActiveTargetState.h"
#include "KorvelDeviceRuntime/DeviceOperationContext.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>

namespace korvel {

// Before a write to a receiver slot: confirms that the slot still holds the paired device the
// operation was made for, by reading the slot's pairing record from the receiver.
struct ReceiverTargetVerification {
    // The runtime's target as it is when the read has returned.
    using PresentTarget = std::function<DeviceOperationContext::PresentTarget()>;

    // The context unchanged, or DeviceError::operationSuperseded. A direct target passes without
    // I/O; a slot without a usable expected pairing fails without I/O.
    static asio::awaitable<DeviceOperationContext> verify(DeviceOperationContext context, ActiveTargetState target,
                                                          PresentTarget presentTarget);

    // The pairing the slot must still hold: the active one when it is the slot's, else the first
    // listed for the slot.
    static std::optional<ReceiverPairingInfo> expectedPairing(const ActiveTargetState& target, uint8_t slot);
};

} // namespace korvel

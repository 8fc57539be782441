/*
 * Sends the receiver's pairing commands as HID++ 1.0 register writes addressed to the receiver
 * itself. Each reply is reduced to one bool: true only when it parses as a SET response for the
 * same register and carries no error. The lock and unpair writes go through setChecked, and the
 * Bolt writes through sendChecked with a request built by BoltPairing; both pass the caller's
 * preflight on and let send errors propagate. The close and the two Bolt cancels take no preflight
 * and turn every send error into false, so they can run as clean-up.
 */
#include "features/ManageReceiverPairingUseCase.h"

#include "features/ReceiverDiscoveryPolicy.h"
#include "hidpp/HIDPP10Register.h"

namespace korvel {

namespace {

// Every request here goes to the receiver, not to a paired slot, and replies are matched against
// this same index.
constexpr uint8_t pairingReceiverIndex = HIDPP10Register::receiverDeviceIndex;

// Pairing-register actions.
constexpr uint8_t openLock = 0x01;
constexpr uint8_t closeLock = 0x02;
constexpr uint8_t unpairSlot = 0x03;
// Connection-state bit asking for every paired device to be announced again.
constexpr uint8_t announceDevices = 0x02;

// A reply that does not parse as a SET response for this index and register counts as no
// acknowledgement, just like an explicit error reply.
bool isAcknowledgement(const HIDReport& reply, uint16_t registerValue) {
    const auto response = HIDPP10Register::parseSetResponse(reply, pairingReceiverIndex, registerValue);
    return response && !response->isError();
}

// Takes requests that arrive already built. There is no try block, so a failed send or a refused
// preflight reaches the caller as an exception rather than as false.
asio::awaitable<bool> sendChecked(HIDDeviceHandle& handle, HIDReport request, uint16_t registerValue,
                                  HIDDeviceHandle::Preflight preflight) {
    const auto reply = co_await handle.sendReport(std::move(request), ManageReceiverPairingUseCase::requestTimeout,
                                                  std::move(preflight));
    co_return isAcknowledgement(reply, registerValue);
}

// A send error is a refusal.
asio::awaitable<bool> sendUnchecked(HIDDeviceHandle& handle, HIDReport request, uint16_t registerValue) {
    HIDReport reply;
    try {
        // The catch takes whatever sendReport throws, so this coroutine completes with false and
        // never throws into a clean-up path.
        reply = co_await handle.sendReport(std::move(request), ManageReceiverPairingUseCase::requestTimeout);
    } catch (...) {
        co_return false;
    }
    co_return isAcknowledgement(reply, registerValue);
}

// Same check as sendChecked, but it builds the SET request itself from the register and its
// parameter bytes.
asio::awaitable<bool> setChecked(HIDDeviceHandle& handle, uint16_t registerValue, std::vector<uint8_t> params,
                                 HIDDeviceHandle::Preflight preflight) {
    auto request = HIDPP10Register::makeSetRequest(registerValue, pairingReceiverIndex, params);
    const auto reply = co_await handle.sendReport(std::move(request), ManageReceiverPairingUseCase::requestTimeout,
                                                  std::move(preflight));
    co_return isAcknowledgement(reply, registerValue);
}

} // namespace

asio::awaitable<bool> ManageReceiverPairingUseCase::openPairingLock(HIDDeviceHandle& handle, uint8_t timeoutSeconds,
                                                                    HIDDeviceHandle::Preflight preflight) const {
    // The parameter bytes are the action, a zero byte, then the timeout; for example, a timeout of
    // 30 sends {openLock, 0x00, 30}.
    std::vector<uint8_t> params = {openLock, 0x00, timeoutSeconds};
    const bool acknowledged =
        co_await setChecked(handle, HIDPP10Register::devicePairing, std::move(params), std::move(preflight));
    co_return acknowledged;
}

// Repeats sendUnchecked's pattern on the devicePairing register. It takes no preflight, so it can
// still run after an open that failed.
asio::awaitable<bool> ManageReceiverPairingUseCase::closePairingLock(HIDDeviceHandle& handle) const {
    std::vector<uint8_t> params = {closeLock, 0x00, 0x00};
    auto request = HIDPP10Register::makeSetRequest(HIDPP10Register::devicePairing, pairingReceiverIndex, params);
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(request), requestTimeout);
    } catch (...) {
        co_return false;
    }
    co_return isAcknowledgement(reply, HIDPP10Register::devicePairing);
}

asio::awaitable<bool> ManageReceiverPairingUseCase::unpair(HIDDeviceHandle& handle, uint8_t slot,
                                                           HIDDeviceHandle::Preflight preflight) const {
    // Checked before any request is built, so a slot outside the valid range never reaches the
    // receiver.
    if (!ReceiverDiscoveryPolicy::isValidSlot(slot)) co_return false;
    // Only two parameter bytes: the action and the slot number as given, with no conversion.
    std::vector<uint8_t> params = {unpairSlot, slot};
    const bool acknowledged =
        co_await setChecked(handle, HIDPP10Register::devicePairing, std::move(params), std::move(preflight));
    co_return acknowledged;
}

asio::awaitable<bool>
ManageReceiverPairingUseCase::requestDeviceArrivalReport(HIDDeviceHandle& handle,
                                                         HIDDeviceHandle::Preflight preflight) const {
    // One parameter byte on connectionState. True only means the receiver accepted the write, not
    // that any announcement followed.
    std::vector<uint8_t> params = {announceDevices};
    const bool acknowledged =
        co_await setChecked(handle, HIDPP10Register::connectionState, std::move(params), std::move(preflight));
    co_return acknowledged;
}

asio::awaitable<bool> ManageReceiverPairingUseCase::startBoltDiscovery(HIDDeviceHandle& handle, uint8_t timeoutSeconds,
                                                                       HIDDeviceHandle::Preflight preflight) const {
    // The acknowledgement is matched against discoveryRegister, so a success is seen only if the
    // built request targets that register.
    auto request = BoltPairing::makeStartDiscoveryRequest(timeoutSeconds);
    const bool acknowledged =
        co_await sendChecked(handle, std::move(request), BoltPairing::discoveryRegister, std::move(preflight));
    co_return acknowledged;
}

asio::awaitable<bool> ManageReceiverPairingUseCase::cancelBoltDiscovery(HIDDeviceHandle& handle) const {
    auto request = BoltPairing::makeCancelDiscoveryRequest();
    // A cancel may follow a failed start, so it is sent without preflight and any send error
    // becomes false.
    const bool acknowledged = co_await sendUnchecked(handle, std::move(request), BoltPairing::discoveryRegister);
    co_return acknowledged;
}

asio::awaitable<bool> ManageReceiverPairingUseCase::pairBoltDevice(HIDDeviceHandle& handle,
                                                                   BoltPairing::DiscoveredDevice device,
                                                                   HIDDeviceHandle::Preflight preflight) const {
    auto request = BoltPairing::makePairRequest(device);
    const bool acknowledged =
        co_await sendChecked(handle, std::move(request), BoltPairing::pairingRegister, std::move(preflight));
    co_return acknowledged;
}

asio::awaitable<bool> ManageReceiverPairingUseCase::cancelBoltPairing(HIDDeviceHandle& handle,
                                                                      BoltPairing::Address address) const {
    auto request = BoltPairing::makeCancelPairingRequest(address);
    const bool acknowledged = co_await sendUnchecked(handle, std::move(request), BoltPairing::pairingRegister);
    co_return acknowledged;
}

asio::awaitable<bool> ManageReceiverPairingUseCase::unpairBolt(HIDDeviceHandle& handle, uint8_t slot,
                                                               HIDDeviceHandle::Preflight preflight) const {
    // Same slot range check as unpair, done before any request is built.
    if (!ReceiverDiscoveryPolicy::isValidSlot(slot)) co_return false;
    auto request = BoltPairing::makeUnpairRequest(slot);
    const bool acknowledged =
        co_await sendChecked(handle, std::move(request), BoltPairing::pairingRegister, std::move(preflight));
    co_return acknowledged;
}

} // namespace korvel

#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"

#include <exception>

namespace korvel {

namespace bolt_pairing_operations {

std::string noDeviceFoundText() { return "No mouse was found to pair."; }

std::string unclickablePasskeyText(const std::string& passkey) {
    return "The receiver asked for passkey " + passkey + ", which a mouse cannot enter with its clicks.";
}

std::string discoveryErrorText(uint8_t code) {
    return "The receiver reported discovery error " + std::to_string(code) + ".";
}

} // namespace bolt_pairing_operations

asio::awaitable<bool> DeviceRuntime::handleBoltPairingReport(HIDReport report, int64_t generation) {
    using Step = ReceiverPairingSession::Step;
    auto& session = *receiverPairing_;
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
            releasePairingLease(endReceiverPairingSession(
                status->errorCode == 0 ? bolt_pairing_operations::noDeviceFoundText()
                                       : bolt_pairing_operations::discoveryErrorText(status->errorCode)));
            co_return false;
        }
        co_return true;
    }
    if (const auto passkey = BoltPairing::parsePasskeyRequest(report)) {
        auto prompt = BoltPairing::passkeyInstruction(*passkey, *session.found);
        if (!prompt && !session.found->entersPasskeyByTyping()) {
            // No clicks can enter it: the pairing cannot succeed, so it is cancelled and said why.
            const auto address = session.found->address;
            const auto lease = endReceiverPairingSession(bolt_pairing_operations::unclickablePasskeyText(*passkey));
            const ManageReceiverPairingUseCase pairing;
            try {
                co_await pairing.cancelBoltPairing(*lease, address);
            } catch (...) {
                // The receiver ends the pairing by itself when no passkey comes.
            }
            releasePairingLease(lease);
            co_return false;
        }
        if (prompt && prompt != receiverPairingPrompt_) {
            receiverPairingPrompt_ = std::move(prompt);
            deviceInventoryEvents_->publish();
        }
        co_return true;
    }
    if (const auto status = BoltPairing::parsePairingStatus(report)) {
        using Kind = BoltPairing::PairingStatus::Kind;
        if (status->kind == Kind::paired) {
            releasePairingLease(endReceiverPairingSession(std::nullopt));
            adoptNewlyPairedDevice(status->slot);
            co_return false;
        }
        // A status the receiver sends at another address still ends the pairing when it carries an error.
        if (status->kind == Kind::failed || (status->kind == Kind::other && status->errorCode != 0)) {
            releasePairingLease(endReceiverPairingSession(BoltPairing::pairingErrorText(status->errorCode)));
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> DeviceRuntime::pairDiscoveredBoltDevice(int64_t generation) {
    auto& session = *receiverPairing_;
    session.step = ReceiverPairingSession::Step::pairing;
    // The passkey step has the receiver's time-out of its own.
    armReceiverPairingDeadline(generation, session.timeoutSeconds);
    const auto device = *session.found;
    const auto lease = session.handle;
    const ManageReceiverPairingUseCase pairing;
    bool acknowledged = false;
    std::optional<std::string> failure;
    try {
        // The session's own lease: nothing that replaced the runtime's handle meanwhile refuses it.
        acknowledged = co_await pairing.pairBoltDevice(*lease, device, {});
    } catch (const HIDAuthorizedReportNotSent& refused) {
        failure = exceptionText(refused.underlying(), "unknown error");
    } catch (...) {
        failure = exceptionText(std::current_exception(), "unknown error");
    }
    // Stopped or replaced meanwhile: whoever did that has told the receiver.
    if (!receiverPairing_ || receiverPairing_->generation != generation) co_return false;
    if (!acknowledged && !failure) failure = DeviceError::hidCommandFailed().errorDescription();
    if (!failure) co_return true;
    releasePairingLease(endReceiverPairingSession(failure));
    co_return false;
}

} // namespace korvel

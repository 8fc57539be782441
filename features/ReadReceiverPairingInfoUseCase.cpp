/*
 * Reads what a Unifying or Bolt receiver records about its paired slots, using GETs of the
 * receiverInfo register addressed to the receiver. getReceiverInfo is the single transport step
 * and turns a failed send into no response; readReceiverInfo also drops error replies, leaving
 * just the payload. The pairingInfo family tries one protocol's sub-registers and falls back to
 * the other's. slotInventory classifies a slot as paired, disconnected or unknown, using error
 * codes to tell an empty slot from an unreadable one. Unifying records are confirmed by reading
 * the serial before and after the pairing data.
 */
#include "features/ReadReceiverPairingInfoUseCase.h"

#include "features/ReceiverDiscoveryPolicy.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPP10Register.h"
#include "hidpp/ReceiverPairingParser.h"

namespace korvel {

namespace {

using SubRegister = HIDPP10Register::ReceiverInfoSubRegister;

// Every GET goes to the receiver itself; the slot is encoded in the sub-register parameter
// instead.
constexpr uint8_t pairingInfoReceiverIndex = HIDPP10Register::receiverDeviceIndex;
// Pairing payloads shorter than this are treated as unreadable in readSlotRecord, before any
// parsing.
constexpr std::size_t minimumPairingPayload = 8;
constexpr uint8_t boltNamePart = 0x01;

// Unifying sub-registers count slots from 0, Bolt ones from 1.
uint8_t unifyingParam(uint8_t base, uint8_t slot) { return static_cast<uint8_t>(base + slot - 1); }
// For example, slot 1 gives base for Unifying but base + 1 for Bolt, and slot 6 gives base + 5 and
// base + 6. Both wrap modulo 256 through the cast.
uint8_t boltParam(uint8_t base, uint8_t slot) { return static_cast<uint8_t>(base + slot); }

// One GET at the receiver, parsed as the register's reply (data or error); none when the send
// failed or the reply is something else.
asio::awaitable<std::optional<HIDPP10Register::Response>> getReceiverInfo(HIDDeviceHandle& handle,
                                                                          std::vector<uint8_t> params) {
    auto request = HIDPP10Register::makeGetRequest(HIDPP10Register::receiverInfo, pairingInfoReceiverIndex, params);
    HIDReport reply;
    try {
        // Any send exception becomes nullopt, so callers cannot tell a failed send from a reply of
        // another kind.
        reply = co_await handle.sendReport(std::move(request), ReadReceiverPairingInfoUseCase::requestTimeout);
    } catch (...) {
        co_return std::nullopt;
    }
    co_return HIDPP10Register::parseGetResponse(reply, pairingInfoReceiverIndex, HIDPP10Register::receiverInfo);
}

// The identity used to confirm a re-read slot; names and serials are not compared.
bool sameDevice(const ReceiverPairingInfo& a, const ReceiverPairingInfo& b) {
    return a.deviceIndex == b.deviceIndex && a.wirelessPID == b.wirelessPID && a.kindCode == b.kindCode;
}

} // namespace

asio::awaitable<std::optional<std::vector<uint8_t>>>
ReadReceiverPairingInfoUseCase::readReceiverInfo(HIDDeviceHandle& handle, std::vector<uint8_t> params) const {
    const auto response = co_await getReceiverInfo(handle, std::move(params));
    // Error replies are dropped as well, so callers see the same nullopt for every kind of
    // failure.
    if (!response || response->isError()) co_return std::nullopt;
    co_return response->payload;
}

asio::awaitable<std::optional<std::string>> ReadReceiverPairingInfoUseCase::readUnifyingSerial(HIDDeviceHandle& handle,
                                                                                               uint8_t slot) const {
    std::vector<uint8_t> params = {unifyingParam(SubRegister::extendedPairingInfo, slot)};
    const auto payload = co_await readReceiverInfo(handle, std::move(params));
    if (!payload) co_return std::nullopt;
    co_return ReceiverPairingParser::parseSerialNumber(*payload);
}

asio::awaitable<std::optional<ReceiverPairingInfo>>
ReadReceiverPairingInfoUseCase::readUnifyingPairingInfo(HIDDeviceHandle& handle, uint8_t slot) const {
    std::vector<uint8_t> nameParams = {unifyingParam(SubRegister::deviceName, slot)};
    // Three GETs in order: name, serial, pairing info. A failed name or serial still lets the
    // record be built, but a failed pairing-info read drops it.
    const auto namePayload = co_await readReceiverInfo(handle, std::move(nameParams));
    const auto name = namePayload ? ReceiverPairingParser::parseDeviceName(*namePayload) : std::nullopt;
    const auto serial = co_await readUnifyingSerial(handle, slot);
    std::vector<uint8_t> pairingParams = {unifyingParam(SubRegister::pairingInfo, slot)};
    const auto pairing = co_await readReceiverInfo(handle, std::move(pairingParams));
    if (!pairing) co_return std::nullopt;
    co_return ReceiverPairingParser::parsePairingInfo(*pairing, slot, name, serial);
}

asio::awaitable<std::optional<ReceiverPairingInfo>>
ReadReceiverPairingInfoUseCase::readBoltPairingInfo(HIDDeviceHandle& handle, uint8_t slot) const {
    // The Bolt name GET carries boltNamePart as a second byte; no serial is read on the Bolt path.
    std::vector<uint8_t> nameParams = {boltParam(SubRegister::boltDeviceName, slot), boltNamePart};
    const auto namePayload = co_await readReceiverInfo(handle, std::move(nameParams));
    const auto name = namePayload ? ReceiverPairingParser::parseBoltDeviceName(*namePayload) : std::nullopt;
    std::vector<uint8_t> pairingParams = {boltParam(SubRegister::boltPairingInfo, slot)};
    const auto pairing = co_await readReceiverInfo(handle, std::move(pairingParams));
    if (!pairing) co_return std::nullopt;
    co_return ReceiverPairingParser::parseExtendedPairingInfo(*pairing, slot, name);
}

asio::awaitable<std::optional<ReceiverPairingInfo>>
ReadReceiverPairingInfoUseCase::pairingInfo(HIDDeviceHandle& handle, uint8_t slot, bool preferBolt) const {
    std::optional<ReceiverPairingInfo> record;
    // The other protocol is read only when the preferred one yields no record. For example, with
    // preferBolt false a slot costs three GETs when the Unifying read succeeds and five when it
    // fails.
    if (preferBolt) {
        record = co_await readBoltPairingInfo(handle, slot);
        if (!record) record = co_await readUnifyingPairingInfo(handle, slot);
    } else {
        record = co_await readUnifyingPairingInfo(handle, slot);
        if (!record) record = co_await readBoltPairingInfo(handle, slot);
    }
    co_return record;
}

asio::awaitable<std::optional<ReceiverPairingInfo>>
ReadReceiverPairingInfoUseCase::readUnifyingPairingRecord(HIDDeviceHandle& handle, uint8_t slot) const {
    // Reads serial, pairing info, then serial again; any failed read or changed serial gives
    // nullopt. A second serial read that fails also counts as changed, since nullopt differs from
    // the first serial.
    const auto serial = co_await readUnifyingSerial(handle, slot);
    if (!serial) co_return std::nullopt;
    std::vector<uint8_t> params = {unifyingParam(SubRegister::pairingInfo, slot)};
    const auto pairing = co_await readReceiverInfo(handle, std::move(params));
    if (!pairing) co_return std::nullopt;
    // A device paired into the slot between the reads would mix two devices' data.
    const auto serialAgain = co_await readUnifyingSerial(handle, slot);
    if (serialAgain != serial) co_return std::nullopt;
    // No name is read on this path, so the record carries none.
    co_return ReceiverPairingParser::parsePairingInfo(*pairing, slot, std::nullopt, serial);
}

asio::awaitable<std::optional<ReceiverPairingInfo>>
ReadReceiverPairingInfoUseCase::pairingRecord(HIDDeviceHandle& handle, uint8_t slot, bool isBolt) const {
    if (!isBolt) {
        auto record = co_await readUnifyingPairingRecord(handle, slot);
        co_return record;
    }
    // Bolt records are read once, with neither a serial confirmation nor a name.
    std::vector<uint8_t> params = {boltParam(SubRegister::boltPairingInfo, slot)};
    const auto pairing = co_await readReceiverInfo(handle, std::move(params));
    if (!pairing) co_return std::nullopt;
    co_return ReceiverPairingParser::parseExtendedPairingInfo(*pairing, slot, std::nullopt);
}

asio::awaitable<std::vector<ReceiverPairingInfo>> ReadReceiverPairingInfoUseCase::allPairings(HIDDeviceHandle& handle,
                                                                                              bool isBolt) const {
    std::vector<ReceiverPairingInfo> records;
    // Slots that give no record under either protocol are left out, so an empty slot and an
    // unreadable one look the same here.
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot; ++slot) {
        auto record = co_await pairingInfo(handle, slot, isBolt);
        if (record) records.push_back(std::move(*record));
    }
    co_return records;
}

asio::awaitable<ReceiverSlotInventoryResult>
ReadReceiverPairingInfoUseCase::readSlotRecord(HIDDeviceHandle& handle, uint8_t slot, bool isBolt) const {
    std::vector<uint8_t> params = {isBolt ? boltParam(SubRegister::boltPairingInfo, slot)
                                          : unifyingParam(SubRegister::pairingInfo, slot)};
    const auto response = co_await getReceiverInfo(handle, std::move(params));
    // No usable reply, such as after a failed send, means unknown rather than disconnected.
    if (!response) co_return ReceiverSlotInventoryResult::unknown();
    if (response->errorCode) {
        const auto code = *response->errorCode;
        // Only invalidAddress and unknownDevice mean an empty slot; every other error code leaves
        // the slot unknown.
        const bool empty =
            code == HIDPP10ErrorResponse::Code::invalidAddress || code == HIDPP10ErrorResponse::Code::unknownDevice;
        co_return empty ? ReceiverSlotInventoryResult::disconnected() : ReceiverSlotInventoryResult::unknown();
    }
    if (response->payload.size() < minimumPairingPayload) co_return ReceiverSlotInventoryResult::unknown();
    auto record = isBolt ? ReceiverPairingParser::parseExtendedPairingInfo(response->payload, slot, std::nullopt)
                         : ReceiverPairingParser::parsePairingInfo(response->payload, slot, std::nullopt, std::nullopt);
    // A well-formed record without a product id is how a receiver describes an empty slot.
    if (!record) co_return ReceiverSlotInventoryResult::disconnected();
    co_return ReceiverSlotInventoryResult::paired(std::move(*record));
}

asio::awaitable<ReceiverSlotInventoryResult>
ReadReceiverPairingInfoUseCase::unifyingSlotInventory(HIDDeviceHandle& handle, uint8_t slot) const {
    // A disconnected or unknown first read is returned as it is; only a paired slot pays for the
    // confirming reads.
    const auto first = co_await readSlotRecord(handle, slot, false);
    if (!first.isPaired()) co_return first;
    auto confirmed = co_await readUnifyingPairingRecord(handle, slot);
    // The confirming read must describe the same device index, wireless PID and kind. Otherwise
    // the slot may have changed between reads, and it is reported as unknown.
    if (!confirmed || !sameDevice(*confirmed, *first.record())) co_return ReceiverSlotInventoryResult::unknown();
    // The confirmed record is returned, which carries the serial the first read lacked.
    co_return ReceiverSlotInventoryResult::paired(std::move(*confirmed));
}

asio::awaitable<ReceiverSlotInventoryResult>
ReadReceiverPairingInfoUseCase::slotInventory(HIDDeviceHandle& handle, uint8_t slot, bool isBolt) const {
    // An invalid slot is unknown without any request.
    if (!ReceiverDiscoveryPolicy::isValidSlot(slot)) co_return ReceiverSlotInventoryResult::unknown();
    std::optional<ReceiverSlotInventoryResult> preferred;
    if (isBolt) {
        preferred = co_await readSlotRecord(handle, slot, true);
    } else {
        preferred = co_await unifyingSlotInventory(handle, slot);
    }
    // A paired result from the preferred protocol wins without asking the other one.
    if (preferred->isPaired()) co_return *preferred;
    std::optional<ReceiverSlotInventoryResult> other;
    if (isBolt) {
        other = co_await unifyingSlotInventory(handle, slot);
    } else {
        other = co_await readSlotRecord(handle, slot, true);
    }
    if (other->isPaired()) co_return *other;
    const auto disconnected = ReceiverSlotInventoryResult::disconnected();
    // The slot is disconnected only when both protocols say so; for example, preferred
    // disconnected and other unknown gives unknown.
    if (*preferred == disconnected && *other == disconnected) co_return disconnected;
    co_return ReceiverSlotInventoryResult::unknown();
}

} // namespace korvel

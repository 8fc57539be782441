/*
 * Scans a receiver's pairing slots and turns the answers into one snapshot per slot, then answers
 * questions about those snapshots. probeReceiverSlots reads each slot's pairing inventory and
 * picks the slots to root-probe with pairedSlotNumbers. It merges the probe outcomes into the set
 * of unavailable slots and hands everything to buildReceiverSlotSnapshots. The resulting
 * TargetProbeResult is read by the other helpers: candidate slots, pairing records, "nothing
 * paired" and staleness against a generation. adoptIdleReceiver takes over a receiver when no
 * target is connected, and readReceiverSlotState re-checks a live slot. Its answers count only
 * while discoveryGeneration_ still equals the run's generation.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "concurrency/Cancellation.h"
#include "features/FindDeviceIndexUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

namespace receiver_slots {

// Caps the inventory reads in readReceiverSlotState. Two matching reads in a row are needed, so at
// most one unsettled answer can come first: unknown, paired, paired succeeds, while paired,
// unknown, paired does not.
constexpr uint8_t maximumInventoryReads = 3;

// Builds a comma-separated list of decimal slot numbers for log lines; for example, slots {1, 3}
// give "1,3".
std::string joinedSlots(const std::vector<uint8_t>& slots) {
    std::string text;
    for (const auto slot : slots) {
        if (!text.empty()) text += ",";
        text += std::to_string(slot);
    }
    return text;
}

} // namespace receiver_slots

// The function-local static is built once, on the first call, and shared by every later call.
const Logger& DeviceRuntime::targetSelectionLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.TargetSelection"};
    return logger;
}

asio::awaitable<TargetProbeResult> DeviceRuntime::probeReceiverSlots(std::shared_ptr<HIDDeviceHandle> handle,
                                                                     uint16_t productID, bool isReceiver,
                                                                     HIDDeviceRef device, int64_t generation) {
    // A handle that is not a receiver has no slots to scan and goes to the Bluetooth probe
    // instead.
    if (!isReceiver) {
        auto bluetooth = co_await probeBluetoothTarget(handle);
        co_return bluetooth;
    }
    // A cancelled discovery leaves the receiver's gate queue at once.
    const auto probeHandle = GatedHIDDeviceHandle::cancellableCopy(handle);
    // The Bolt flag is decided once from the product ID and passed to every inventory read.
    const bool isBolt = HIDPPConstants::isBoltReceiver(productID);

    std::vector<ReceiverPairingInfo> pairingList;
    std::set<uint8_t> disconnected;
    const ReadReceiverPairingInfoUseCase reader;
    // Cancellation is checked before the first read and after each one, so a cancel stops the scan
    // between slots. Slots not yet read end up in neither pairingList nor disconnected.
    bool cancelled = co_await isTaskCancelled();
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot && !cancelled;
         ++slot) {
        // A paired answer keeps its record and a disconnected answer remembers the slot. Any other
        // answer is recorded nowhere, so that slot is still probed below.
        const auto inventory = co_await reader.slotInventory(*probeHandle, slot, isBolt);
        if (inventory.isPaired()) {
            pairingList.push_back(*inventory.record());
        } else if (inventory.kind() == ReceiverSlotInventoryResult::Kind::disconnected) {
            disconnected.insert(slot);
        }
        cancelled = co_await isTaskCancelled();
    }

    // The raw replies of the root probes are collected in probeReplies and moved into the result,
    // so callers can use them without probing again.
    const auto probeList = pairedSlotNumbers(pairingList, disconnected);
    std::map<uint8_t, HIDReport> probeReplies;
    const auto probeResults = co_await FindDeviceIndexUseCase{}.probeSlots(*probeHandle, probeList, &probeReplies);
    std::vector<uint8_t> liveSlots;
    for (const auto& [slot, outcome] : probeResults) {
        // A slot counts as live only if it is a valid slot number and its probe answered live.
        if (ReceiverDiscoveryPolicy::isValidSlot(slot) && outcome == ReceiverSlotProbeResult::live) {
            liveSlots.push_back(slot);
        }
    }
    // The unavailable slots are the disconnected inventory slots plus the slots probed empty,
    // minus any slot that was unreachable.
    const auto unavailable = unavailableSlots(disconnected, probeResults);
    auto result = TargetProbeResult::receiver(
        buildReceiverSlotSnapshots(generation, device.identity(), productID, liveSlots, pairingList, unavailable));
    result.slotProbeReplies = std::move(probeReplies);

    // Here the candidates serve only the log lines. They are the live slots, or the paired ones
    // when none is live.
    const auto candidates = preferredSlotSnapshots(result);
    if (candidates.empty()) {
        targetSelectionLogger().info("Receiver has no live or paired target candidate (PID=0x{:04X})", productID);
    } else if (liveSlots.empty()) {
        targetSelectionLogger().info("Receiver HID++ root probes found no target; verifying paired slots {}",
                                     receiver_slots::joinedSlots(candidates));
    }
    co_return result;
}

// Emits exactly one snapshot per slot, in slot order. The states rank live, then paired, then
// disconnected, then unknown, so a pairing record or a live probe outweighs an unavailable mark.
// For example, slot 2 live with a record gives live(record). Slot 3 with a record but no live
// probe gives paired. Slot 4 unavailable with no record gives disconnected.
std::vector<ReceiverSlotSnapshot>
DeviceRuntime::buildReceiverSlotSnapshots(int64_t generation, const std::string& transportRuntimeID, uint16_t productID,
                                          const std::vector<uint8_t>& liveSlots,
                                          const std::vector<ReceiverPairingInfo>& pairings,
                                          const std::set<uint8_t>& unavailableSlots) {
    // Records whose deviceIndex is not a valid slot are dropped before the slot loop.
    std::map<uint8_t, ReceiverPairingInfo> bySlot;
    for (const auto& pairing : pairings) {
        // A later record for the same slot counts.
        if (ReceiverDiscoveryPolicy::isValidSlot(pairing.deviceIndex))
            bySlot.insert_or_assign(pairing.deviceIndex, pairing);
    }
    std::vector<ReceiverSlotSnapshot> snapshots;
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot; ++slot) {
        const auto record = bySlot.find(slot);
        const bool hasRecord = record != bySlot.end();
        ReceiverSlotState state;
        if (std::find(liveSlots.begin(), liveSlots.end(), slot) != liveSlots.end()) {
            state = ReceiverSlotState::live(hasRecord ? std::optional(record->second) : std::nullopt);
        } else if (hasRecord) {
            state = ReceiverSlotState::paired(record->second);
        } else if (unavailableSlots.contains(slot)) {
            state = ReceiverSlotState::disconnected();
        } else {
            state = ReceiverSlotState::unknown();
        }
        snapshots.push_back(ReceiverSlotSnapshot{generation, transportRuntimeID, productID, slot, std::move(state)});
    }
    return snapshots;
}

// Lists every slot except those the inventory called disconnected. The exception holds only when
// at least one pairing record names a valid slot; with no such record, every slot is returned,
// disconnected ones included.
std::vector<uint8_t> DeviceRuntime::pairedSlotNumbers(const std::vector<ReceiverPairingInfo>& pairings,
                                                      const std::set<uint8_t>& disconnectedSlots) {
    const bool namesASlot = std::any_of(pairings.begin(), pairings.end(), [](const ReceiverPairingInfo& pairing) {
        return ReceiverDiscoveryPolicy::isValidSlot(pairing.deviceIndex);
    });
    std::vector<uint8_t> slots;
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot; ++slot) {
        // Only an inventory that names a slot is trusted to tell the empty ones.
        if (namesASlot && disconnectedSlots.contains(slot)) continue;
        slots.push_back(slot);
    }
    return slots;
}

// For example, disconnected {2} with probes {2: unreachable, 3: empty} yields {3}. Each slot
// appears once in the map, so the insert and the erase never compete.
std::set<uint8_t> DeviceRuntime::unavailableSlots(const std::set<uint8_t>& disconnectedSlots,
                                                  const std::map<uint8_t, ReceiverSlotProbeResult>& probeResults) {
    std::set<uint8_t> slots = disconnectedSlots;
    for (const auto& [slot, outcome] : probeResults) {
        if (outcome == ReceiverSlotProbeResult::empty) slots.insert(slot);
        if (outcome == ReceiverSlotProbeResult::unreachable) slots.erase(slot);
    }
    return slots;
}

// A Bluetooth result passes its deviceIndexes through unchanged. For a receiver, paired slots are
// offered only when no slot is live.
std::vector<uint8_t> DeviceRuntime::preferredSlotSnapshots(const TargetProbeResult& result) {
    if (result.kind == TargetProbeResult::Kind::bluetooth) return result.deviceIndexes;
    std::vector<uint8_t> live;
    std::vector<uint8_t> paired;
    for (const auto& snapshot : result.snapshots) {
        if (snapshot.state.kind == ReceiverSlotState::Kind::live) live.push_back(snapshot.deviceIndex);
        if (snapshot.state.kind == ReceiverSlotState::Kind::paired) paired.push_back(snapshot.deviceIndex);
    }
    return live.empty() ? paired : live;
}

// Returns nullopt for Bluetooth, so callers can tell it apart from a receiver with no records (an
// empty vector).
std::optional<std::vector<ReceiverPairingInfo>> DeviceRuntime::pairings(const TargetProbeResult& result) {
    if (result.kind == TargetProbeResult::Kind::bluetooth) return std::nullopt;
    std::vector<ReceiverPairingInfo> records;
    for (const auto& snapshot : result.snapshots) {
        const auto kind = snapshot.state.kind;
        // Live slots that have no record add nothing.
        const bool carries = kind == ReceiverSlotState::Kind::live || kind == ReceiverSlotState::Kind::paired;
        if (carries && snapshot.state.pairing) records.push_back(*snapshot.state.pairing);
    }
    return records;
}

// Returns true only for a receiver result whose snapshots are all disconnected. A single unknown,
// paired or live slot makes it false.
bool DeviceRuntime::listsNothingPaired(const TargetProbeResult& result) {
    if (result.kind == TargetProbeResult::Kind::bluetooth || result.snapshots.empty()) return false;
    return std::all_of(result.snapshots.begin(), result.snapshots.end(), [](const ReceiverSlotSnapshot& snapshot) {
        return snapshot.state.kind == ReceiverSlotState::Kind::disconnected;
    });
}

// Returns true only if every snapshot carries this generation, runtime ID and product ID. An empty
// or Bluetooth result is never current.
bool DeviceRuntime::slotSnapshotsAreCurrent(const TargetProbeResult& result, int64_t generation,
                                            const std::string& transportRuntimeID, uint16_t transportProductID) {
    if (result.kind == TargetProbeResult::Kind::bluetooth || result.snapshots.empty()) return false;
    return std::all_of(result.snapshots.begin(), result.snapshots.end(), [&](const ReceiverSlotSnapshot& snapshot) {
        return snapshot.generation == generation && snapshot.transportRuntimeID == transportRuntimeID &&
               snapshot.transportProductID == transportProductID;
    });
}

// Adopts the receiver as the active handle, with no target on it, and returns false when a target
// is already connected.
bool DeviceRuntime::adoptIdleReceiver(uint16_t productID, const std::optional<std::string>& name,
                                      const TargetProbeResult& result, std::shared_ptr<HIDDeviceHandle> handle,
                                      std::optional<HIDDeviceRef> device) {
    // Any receiver is kept, with or without a mouse behind it: it is where a new mouse is paired.
    if (target_.isConnected || !HIDPPConstants::isKnownReceiver(productID)) return false;
    // A Bluetooth result has no pairings and becomes an empty list here.
    auto pairingList = pairings(result).value_or(std::vector<ReceiverPairingInfo>{});

    // The previous handle is closed only when it is a different one; re-adopting the same handle
    // keeps it open.
    if (deviceHandle_ && deviceHandle_ != handle) deviceHandle_->close();
    deviceHandle_ = std::move(handle);
    target_.activeDeviceRef = device;
    target_.activeTransportIdentity = device ? std::optional(transportRuntimeID(*device)) : std::nullopt;
    target_.activeTransportProductID = productID;
    target_.activeTransportName = name;
    target_.activePairingInfo.reset();
    target_.activeReceiverPairings = std::move(pairingList);
    target_.activeTargetIsReceiverBacked = false;
    target_.activeTargetProductIDIsKnown = false;
    target_.productID.reset();
    target_.deviceIndex = 0xFF;
    target_.deviceName.reset();
    target_.connectionType.reset();
    target_.isConnected = false;
    // The empty cache gets a new feature generation and is marked non-authoritative, so nothing
    // from an earlier target is trusted.
    target_.featureIndexCache.clear();
    advanceFeatureGeneration();
    target_.featureIndexCacheIsAuthoritative = false;
    clearTelemetryState(true);
    // Nothing paired is no fault: the Device page says so and offers pairing.
    if (listsNothingPaired(result)) {
        runtimeError_.reset();
    } else {
        runtimeError_ = receiverNoFeaturesMessage(productID);
    }
    // Its connection notifications bring a mouse that comes back in at once.
    startButtonEventTask(deviceHandle_, target_.deviceIndex, target_.featureIndexCache);
    return true;
}

// Applies only to a live snapshot with no pairing record. Without an expected pairing, the slot
// must answer live to two root probes in a row. With one, a single root probe must answer live,
// then two matching inventory reads in a row must follow within the read cap.
asio::awaitable<bool> DeviceRuntime::readReceiverSlotState(AdoptionCandidate candidate, ReceiverSlotSnapshot snapshot,
                                                           std::shared_ptr<HIDDeviceHandle> handle,
                                                           int64_t generation) {
    if (snapshot.state.kind != ReceiverSlotState::Kind::live || snapshot.state.pairing) co_return false;
    const uint8_t slot = snapshot.deviceIndex;
    const FindDeviceIndexUseCase finder;
    const auto& expected = candidate.identity.receiverPairingInfo;

    // Every answer counts only while the run is still the newest one and not cancelled.
    const int rootProbes = expected ? 1 : 2;
    for (int probe = 0; probe < rootProbes; ++probe) {
        const auto outcome = co_await finder.probeSlot(*handle, slot);
        const bool cancelled = co_await isTaskCancelled();
        // Any probe outcome other than live ends the check with false.
        if (cancelled || discoveryGeneration_ != generation || outcome != ReceiverSlotProbeResult::live) {
            co_return false;
        }
    }
    if (!expected) co_return true;

    const bool isBolt = HIDPPConstants::isBoltReceiver(snapshot.transportProductID);
    const ReadReceiverPairingInfoUseCase reader;
    int matchesInARow = 0;
    for (uint8_t read = 0; read < receiver_slots::maximumInventoryReads; ++read) {
        const auto inventory = co_await reader.slotInventory(*handle, slot, isBolt);
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled || discoveryGeneration_ != generation) co_return false;
        switch (inventory.kind()) {
        case ReceiverSlotInventoryResult::Kind::disconnected: co_return false;
        // The receiver had no settled answer: a match seen before no longer counts.
        case ReceiverSlotInventoryResult::Kind::unknown: matchesInARow = 0; break;
        case ReceiverSlotInventoryResult::Kind::paired:
            // A different device in the slot fails at once; waiting for more reads would not help.
            if (!isSamePairedDevice(*inventory.record(), *expected)) co_return false;
            if (++matchesInARow == 2) co_return true;
            break;
        }
    }
    // Running out of reads without two matches in a row counts as not confirmed.
    co_return false;
}

// Two records match only if both carry a non-empty serial and the serials, slots and wireless
// product IDs are all equal. Records without serials never match, even when otherwise identical.
bool DeviceRuntime::isSamePairedDevice(const ReceiverPairingInfo& pairing, const ReceiverPairingInfo& other) {
    return pairing.serial && !pairing.serial->empty() && other.serial && !other.serial->empty() &&
           pairing.deviceIndex == other.deviceIndex && pairing.wirelessPID == other.wirelessPID &&
           *pairing.serial == *other.serial;
}

} // namespace korvel

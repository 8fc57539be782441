// Stand-ins for steps that other files build; the least that lets monitoring and adoption run.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "features/DiscoverFeaturesUseCase.h"
#include "features/FindBluetoothDeviceIndexUseCase.h"
#include "features/FindDeviceIndexUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "hidpp/HIDPPConstants.h"

namespace korvel {

// A known receiver is probed whatever its properties; any other device only when the Bluetooth
// HID++ match accepts it.
bool DeviceRuntime::shouldProbeHIDPP(uint16_t productID, const HIDDeviceProperties& device) {
    return HIDPPConstants::isKnownReceiver(productID) || bluetoothHIDPPDeviceMatch().matches(device);
}

std::string DeviceRuntime::bluetoothNoAnswerMessage(uint16_t productID) {
    // The product ID is printed as four zero-padded uppercase hex digits, so 0xB023 gives "The
    // Bluetooth mouse 0xB023 did not answer."
    return fmt::format("The Bluetooth mouse 0x{:04X} did not answer.", productID);
}

// A non-receiver gets a single index lookup and a Bluetooth result with zero or one index. A
// receiver has slots 1 to 6 probed one after another, each awaited before the next, and yields
// exactly six snapshots. Each snapshot is stamped with the given generation, device identity and
// product ID, which slotSnapshotsAreCurrent checks later; the generation is not compared here.
asio::awaitable<TargetProbeResult> DeviceRuntime::probeReceiverSlots(std::shared_ptr<HIDDeviceHandle> handle,
                                                                     uint16_t productID, bool isReceiver,
                                                                     HIDDeviceRef device, int64_t generation) {
    if (!isReceiver) {
        const FindBluetoothDeviceIndexUseCase finder;
        auto index = co_await finder.execute(*handle);
        co_return TargetProbeResult::bluetooth(index ? std::vector<uint8_t>{*index} : std::vector<uint8_t>{});
    }
    const FindDeviceIndexUseCase finder;
    const ReadReceiverPairingInfoUseCase reader;
    std::vector<ReceiverSlotSnapshot> snapshots;
    for (uint8_t slot = 1; slot <= 6; ++slot) {
        auto probe = co_await finder.probeSlot(*handle, slot);
        // The third argument is true only for product ID 0xC548.
        auto inventory = co_await reader.slotInventory(*handle, slot, productID == 0xC548);
        // A live answer wins and carries whatever record the inventory has. Otherwise a paired
        // record gives a paired state, a disconnected inventory result gives disconnected, and
        // anything else stays unknown.
        ReceiverSlotState state = ReceiverSlotState::unknown();
        if (probe == ReceiverSlotProbeResult::live) {
            state = ReceiverSlotState::live(inventory.record());
        } else if (inventory.isPaired()) {
            state = ReceiverSlotState::paired(*inventory.record());
        } else if (inventory.kind() == ReceiverSlotInventoryResult::Kind::disconnected) {
            state = ReceiverSlotState::disconnected();
        }
        snapshots.push_back(ReceiverSlotSnapshot{generation, device.identity(), productID, slot, std::move(state)});
    }
    co_return TargetProbeResult::receiver(std::move(snapshots));
}

// Returns slot indexes rather than snapshots: the Bluetooth indexes as found, or the receiver's
// live slots in slot order, for example {2, 5} when only slots 2 and 5 answered.
std::vector<uint8_t> DeviceRuntime::preferredSlotSnapshots(const TargetProbeResult& result) {
    if (const auto* bluetooth = std::get_if<TargetProbeResult::Bluetooth>(&result.value)) {
        return bluetooth->deviceIndexes;
    }
    std::vector<uint8_t> indexes;
    for (const auto& snapshot : std::get<TargetProbeResult::Receiver>(result.value).snapshots) {
        if (snapshot.state.kind == ReceiverSlotState::Kind::live) indexes.push_back(snapshot.deviceIndex);
    }
    return indexes;
}

// nullopt means a Bluetooth result. A receiver with no paired slot gives an empty list, which
// still replaces the stored pairings when a caller assigns it.
std::optional<std::vector<ReceiverPairingInfo>> DeviceRuntime::pairings(const TargetProbeResult& result) {
    const auto* receiver = std::get_if<TargetProbeResult::Receiver>(&result.value);
    if (!receiver) return std::nullopt;
    std::vector<ReceiverPairingInfo> records;
    for (const auto& snapshot : receiver->snapshots) {
        if (snapshot.state.pairing) records.push_back(*snapshot.state.pairing);
    }
    return records;
}

// Every snapshot must carry the given generation, transport ID and product ID, and the generation
// must still be the runtime's current one. An empty snapshot list passes when the generation is
// current.
bool DeviceRuntime::slotSnapshotsAreCurrent(const TargetProbeResult& result, int64_t generation,
                                            const std::string& transportRuntimeID, uint16_t transportProductID) {
    const auto* receiver = std::get_if<TargetProbeResult::Receiver>(&result.value);
    if (!receiver || generation != discoveryGeneration_) return false;
    for (const auto& snapshot : receiver->snapshots) {
        if (snapshot.generation != generation || snapshot.transportRuntimeID != transportRuntimeID ||
            snapshot.transportProductID != transportProductID) {
            return false;
        }
    }
    return true;
}

// Makes the receiver the active transport without choosing a slot. target_.deviceIndex and
// isConnected are not touched. It is refused when there is no paired record, no handle or no
// device.
bool DeviceRuntime::adoptIdleReceiver(uint16_t receiverProductID, const std::optional<std::string>& receiverName,
                                      const TargetProbeResult& result, std::shared_ptr<HIDDeviceHandle> handle,
                                      std::optional<HIDDeviceRef> device) {
    const auto records = pairings(result);
    if (!records || records->empty() || !handle || !device) return false;
    // The previous handle is closed only when it differs from the new one, so adopting again
    // through the same handle keeps it open.
    if (deviceHandle_ && deviceHandle_ != handle) deviceHandle_->close();
    deviceHandle_ = std::move(handle);
    target_.activeDeviceRef = std::move(device);
    target_.activeTransportProductID = receiverProductID;
    target_.activeTransportName = receiverName;
    target_.activeReceiverPairings = *records;
    return true;
}

asio::awaitable<bool> DeviceRuntime::readReceiverSlotState(AdoptionCandidate, ReceiverSlotSnapshot,
                                                           std::shared_ptr<HIDDeviceHandle>, int64_t) {
    // Reports success without reading the slot.
    co_return true;
}

// A record for the request's slot fills in the pairing, the target product ID (marked known), and
// the display name. Without a matching record these stay unset. The loop does not stop at a match,
// so when several records name the slot, the last one wins.
asio::awaitable<AdoptedDeviceIdentity>
DeviceRuntime::resolveReceiverTargetIdentity(ReceiverTargetIdentityRequest request) {
    AdoptedDeviceIdentity identity;
    identity.transportProductID = request.receiverProductID;
    identity.transportName = request.receiverName;
    identity.connectionType = "unifyingReceiver";
    identity.isReceiverBackedTarget = true;
    if (request.pairings) {
        identity.receiverPairings = *request.pairings;
        for (const auto& record : *request.pairings) {
            if (record.deviceIndex != request.slot) continue;
            identity.receiverPairingInfo = record;
            identity.targetProductID = record.wirelessPID;
            identity.targetProductIDIsKnown = true;
            identity.displayName = record.name;
        }
    }
    co_return identity;
}

// The product ID and descriptor are not used. The authoritative flag copies exhaustive whatever is
// found, and an empty feature table leaves features unset, which callers treat as no device.
asio::awaitable<DeviceRuntime::ProbedFeatures> DeviceRuntime::probeDevice(std::shared_ptr<HIDDeviceHandle> handle,
                                                                          uint16_t, uint8_t deviceIndex,
                                                                          std::optional<DeviceDescriptor>,
                                                                          bool exhaustive) {
    const DiscoverFeaturesUseCase discovery;
    auto features = co_await discovery.featureIndexCache(*handle, deviceIndex, std::nullopt, std::nullopt);
    ProbedFeatures probed;
    if (!features.empty()) probed.features = std::move(features);
    probed.featureSetIsAuthoritative = exhaustive;
    co_return probed;
}

bool DeviceRuntime::isSamePairedDevice(const ReceiverPairingInfo& first, const ReceiverPairingInfo& second) {
    // Both serials must be present and equal, and the first must be non-empty, so an empty serial
    // never matches. The slot and wireless PID must also be equal.
    return first.serial && !first.serial->empty() && second.serial && first.deviceIndex == second.deviceIndex &&
           first.wirelessPID == second.wirelessPID && *first.serial == *second.serial;
}

// The hydration generation is always 0.
int64_t DeviceRuntime::prepareCapabilityHydration() { return 0; }

asio::awaitable<void> DeviceRuntime::startCapabilityHydration(int64_t, HIDDeviceRef, int64_t) { co_return; }

void DeviceRuntime::handleDeviceDisconnected() {}

} // namespace korvel

/*
 * Makes one paired device behind a receiver the runtime's target, chosen by an id of the form
 * "target:<product>[@<paired identity>]:slot<N>". selectTarget runs the work on the strand under
 * the device mutation gate: performSelectTarget prepares a transport (the active receiver, or
 * another receiver found through the receiver inventory and opened for the selection), reads the
 * slot's pairing again, checks the id against it, probes the features and commits the adoption
 * without suspending. Capability hydration and the restoring of deselected targets run afterwards
 * in a spawned task, outside the gate. After every suspension ensureTargetSelectionBaseline checks
 * that the generation, handle, device, transport identity and product ID captured at the start
 * still hold, and otherwise fails with operationSuperseded. A receiver opened for the selection is
 * closed when the selection fails.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "concurrency/Cancellation.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace korvel {

namespace device_runtime_target_selection {

constexpr std::string_view targetPrefix = "target:";
constexpr std::string_view slotPrefix = "slot";

// The product part split at its first "@", empty pieces dropped: none, one or two pieces.
std::vector<std::string> productPieces(const std::string& productPart) {
    std::vector<std::string> pieces;
    const auto at = productPart.find('@');
    const auto first = productPart.substr(0, at);
    if (!first.empty()) pieces.push_back(first);
    if (at != std::string::npos) {
        auto second = productPart.substr(at + 1);
        if (!second.empty()) pieces.push_back(std::move(second));
    }
    return pieces;
}

// One piece: no paired identity may be known; two: the second piece is the paired identity.
bool piecesMatchPairedIdentity(const std::vector<std::string>& pieces,
                               const std::optional<std::string>& pairedIdentity) {
    if (pieces.size() == 1) return !pairedIdentity;
    if (pieces.size() == 2) return pairedIdentity && *pairedIdentity == pieces[1];
    return false;
}

// Lengths are compared first, so std::equal never reads past b. Each char is cast to unsigned char
// because std::tolower is undefined for negative values other than EOF.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "slot" + an unsigned 8-bit decimal number (an optional "+", leading zeros allowed) of 1 to 6.
std::optional<uint8_t> locationSlot(std::string_view location) {
    if (!location.starts_with(slotPrefix)) return std::nullopt;
    auto number = location.substr(slotPrefix.size());
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char digit : number) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(digit - '0');
        if (value > 0xFF) return std::nullopt;
    }
    if (value < 1 || value > 6) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Returns the serial of the first record for the slot. A record whose serial is empty and a slot
// with no record both give nullopt.
std::optional<std::string> slotSerial(const std::vector<ReceiverPairingInfo>& pairings, uint8_t slot) {
    for (const auto& pairing : pairings) {
        if (pairing.deviceIndex == slot) return pairing.serial;
    }
    return std::nullopt;
}

} // namespace device_runtime_target_selection

namespace selection = device_runtime_target_selection;

// The operation holds a shared_ptr to the runtime, so the runtime stays alive while the selection
// waits for and runs on the strand.
asio::awaitable<void> DeviceRuntime::selectTarget(std::string id) {
    auto operation = selectTargetOnRuntime(shared_from_this(), std::move(id));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::selectTargetOnRuntime(std::shared_ptr<DeviceRuntime> self, std::string id) {
    // The lambda captures its own copies of self and id, so the body stays valid after this frame
    // suspends inside the gate.
    std::function<asio::awaitable<SelectedTargetHydration>()> body = [self, id] {
        return self->performSelectTarget(id);
    };
    const auto hydration = co_await withGateForSelectTarget(self, std::move(body));
    // The core stage runs after the gate is released, so that its reads do not wait behind a gate
    // this selection holds; the caller still returns only once the new target's name and first
    // reading are in. A caller that stops waiting leaves the stage running.
    auto stage = runSelectedTargetHydration(self->weak_from_this(), hydration);
    // The stage gets only a weak_ptr, so the spawned task does not keep the runtime alive once the
    // selection has returned or been abandoned.
    const auto task = spawnTask(asio::any_io_executor(self->strand_), std::move(stage));
    co_await task.cancellableValue();
    co_return;
}

asio::awaitable<DeviceRuntime::SelectedTargetHydration>
DeviceRuntime::withGateForSelectTarget(std::shared_ptr<DeviceRuntime> self,
                                       std::function<asio::awaitable<SelectedTargetHydration>()> body) {
    auto hydration = co_await self->withDeviceMutationGate(true, std::move(body));
    co_return hydration;
}

asio::awaitable<void> DeviceRuntime::runSelectedTargetHydration(std::weak_ptr<DeviceRuntime> weakSelf,
                                                                SelectedTargetHydration hydration) {
    // If the runtime is gone before the stage starts, nothing runs. Otherwise hydration finishes
    // before the deselected targets are restored.
    auto self = weakSelf.lock();
    if (!self) co_return;
    co_await self->startCapabilityHydration(hydration.discoveryGeneration, hydration.device,
                                            hydration.hydrationGeneration);
    co_await self->restoreDeselectedTargets(hydration);
    co_return;
}

asio::awaitable<void> DeviceRuntime::restoreDeselectedTargets(SelectedTargetHydration hydration) {
    // Restores only while the selection's generation and device are still current. A later
    // discovery or selection that advanced the generation or changed the active device skips this
    // step.
    if (discoveryGeneration_ != hydration.discoveryGeneration || !target_.activeDeviceRef ||
        *target_.activeDeviceRef != hydration.device.device) {
        co_return;
    }
    // The mouse left behind would keep its diverted controls dead until the quit.
    co_await restoreOtherTargetsUnderGate({hydration.device.device.identity(), target_.deviceIndex});
    co_return;
}

asio::awaitable<DeviceRuntime::SelectedTargetHydration> DeviceRuntime::performSelectTarget(std::string id) {
    // This check runs before anything is opened, so the catch below never has a handle to close
    // for it.
    if (terminationCleanupStarted_) throw DeviceError::shuttingDown();
    // This runs before the try, so its failures do not reach the catch below;
    // transportSelectionIdentity closes a receiver it opened itself.
    auto prepared = co_await makePreparedTargetSelection(id);
    const auto& transport = prepared.transport;
    try {
        co_await ensureTargetSelectionBaseline(prepared);

        // The slot's record is read again: a mouse paired into the slot since the node was listed
        // must not pass for the one the node stands for.
        const ReceiverTargetIdentityRequest request{transport.handle,    transport.productID,    transport.name,
                                                    prepared.targetSlot, prepared.knownPairings, true};
        // The sixth field of the request is set to true here.
        auto resolved = co_await resolveReceiverTargetIdentity(request);
        const auto identity = refinedReceiverTargetIdentity(resolved);
        co_await ensureTargetSelectionBaseline(prepared);

        // The serial comes from the record just read, not from the inventory that listed the node,
        // so a device newly paired into the slot gives a different paired identity.
        const auto serial = identity.receiverPairingInfo ? identity.receiverPairingInfo->serial : std::nullopt;
        const auto pairedIdentity = DeviceGraphNodeID::pairedTargetIdentity(prepared.transportIdentity, serial);
        // The device now in the slot is not the one the node stood for.
        if (!targetIDMatchesResolvedIdentity(id, prepared.targetSlot, identity.targetProductID,
                                             identity.targetProductIDIsKnown, pairedIdentity)) {
            throw DeviceError::noDeviceFound();
        }

        // An exhaustive probe, so featureSetIsAuthoritative comes back true when features are
        // found.
        auto probed = co_await probeDevice(transport.handle, identity.targetProductID, prepared.targetSlot,
                                           identity.descriptor, true);
        // A disconnect during the discovery also fails it: the check comes first, so that it is
        // reported as the change it is.
        co_await ensureTargetSelectionBaseline(prepared);
        if (!probed.features) throw DeviceError::noDeviceFound();

        // From here to the end of the commit nothing suspends: no operation sees the new
        // generation before the new target is in place.
        advanceDiscoveryGeneration();
        const AdoptionCommit commit{transport.handle,    transport.deviceRef.device,  identity,
                                    prepared.targetSlot, std::move(*probed.features), probed.featureSetIsAuthoritative,
                                    !transport.isActive};
        const auto hydrationGeneration = commitAdoption(commit);
        // discoveryGeneration_ is read after the advance, which is the value
        // restoreDeselectedTargets compares against.
        co_return SelectedTargetHydration{discoveryGeneration_, transport.deviceRef, hydrationGeneration};
    } catch (...) {
        // A receiver opened for this selection is not kept; the active one is never closed here.
        if (!transport.isActive) transport.handle->close();
        throw;
    }
}

asio::awaitable<DeviceRuntime::PreparedReceiverTargetSelection>
DeviceRuntime::makePreparedTargetSelection(std::string id) {
    // An id without a valid slot ("slot1" to "slot6") fails here, as does a runtime with no
    // adopted receiver handle or transport product ID.
    const auto slot = receiverTargetSlot(id);
    // There must be an active target to select from.
    if (!slot || !deviceHandle_ || !target_.activeTransportProductID) throw DeviceError::noDeviceFound();

    const auto generation = discoveryGeneration_;
    const auto baselineHandle = deviceHandle_;
    const auto baselineDeviceRef = target_.activeDeviceRef;
    const auto baselineTransportIdentity = target_.activeTransportIdentity;
    const auto baselineTransportPID = *target_.activeTransportProductID;
    // The last two fields (known pairings and transport identity) start empty and are filled just
    // below, on either path.
    PreparedReceiverTargetSelection prepared{*slot,
                                             generation,
                                             baselineHandle,
                                             baselineDeviceRef,
                                             baselineTransportIdentity,
                                             baselineTransportPID,
                                             prepareReceiverTargetSelection(id, *slot),
                                             {},
                                             {}};
    // The active receiver's pairings and identity are already known; another receiver must be
    // probed to learn them.
    if (prepared.transport.isActive) {
        prepared.knownPairings = prepared.transport.knownPairings;
        prepared.transportIdentity = transportRuntimeID(prepared.transport.deviceRef.device);
    } else {
        co_await transportSelectionIdentity(prepared);
    }
    co_return prepared;
}

// The active receiver is used when it is a known receiver, the inventory does not record a
// different device for the slot, and the id matches the paired identity from the slot's serial.
// Otherwise the first transport in the inventory that lists a node with this id is looked up, and
// the present receiver with that transport's device for the slot is opened.
DeviceRuntime::ReceiverTargetTransport DeviceRuntime::prepareReceiverTargetSelection(const std::string& id,
                                                                                     uint8_t slot) {
    const auto& targets = receiverInventory_.targetsByTransportID();
    const auto& deviceRefs = receiverInventory_.deviceRefsByTransportID();

    // The inventory may have seen the slot live through another receiver: then this one is not it.
    bool sameTransport = true;
    // sameTransport stays true when the active device or the slot is not in the inventory.
    if (const auto& active = target_.activeDeviceRef) {
        const auto known = deviceRefs.find(transportRuntimeID(*active));
        if (known != deviceRefs.end()) {
            const auto entry = known->second.find(slot);
            if (entry != known->second.end()) sameTransport = entry->second == *active;
        }
    }

    if (deviceHandle_ && target_.activeDeviceRef && target_.activeTransportProductID &&
        HIDPPConstants::isKnownReceiver(*target_.activeTransportProductID) && sameTransport) {
        const auto serial = selection::slotSerial(target_.activeReceiverPairings, slot);
        const auto pairedIdentity = DeviceGraphNodeID::pairedTargetIdentity(target_.activeTransportIdentity, serial);
        if (targetIDMatchesPairedIdentity(id, pairedIdentity)) {
            return ReceiverTargetTransport{deviceHandle_,
                                           AdoptionDeviceReference::hid(*target_.activeDeviceRef),
                                           *target_.activeTransportProductID,
                                           target_.activeTransportName,
                                           target_.activeReceiverPairings,
                                           true};
        }
    }

    const std::string* transportKey = nullptr;
    for (const auto& [key, nodes] : targets) {
        const bool holdsNode =
            std::any_of(nodes.begin(), nodes.end(), [&](const auto& entry) { return entry.second.id == id; });
        if (holdsNode) {
            transportKey = &key;
            break;
        }
    }
    if (!transportKey) throw DeviceError::noDeviceFound();
    const auto slotDevices = deviceRefs.find(*transportKey);
    if (slotDevices == deviceRefs.end()) throw DeviceError::noDeviceFound();
    const auto slotDevice = slotDevices->second.find(slot);
    if (slotDevice == slotDevices->second.end()) throw DeviceError::noDeviceFound();

    for (const auto& current : hidManager_->currentDevices()) {
        // Product IDs outside 0 to 0xFFFF are skipped before the narrowing cast, so an
        // out-of-range value cannot wrap onto a receiver's ID.
        if (current.productID < 0 || current.productID > 0xFFFF) continue;
        const auto productID = static_cast<uint16_t>(current.productID);
        if (!HIDPPConstants::isKnownReceiver(productID) || current.device != slotDevice->second) continue;
        auto opened = hidManager_->openDevice(current.device);
        // A freshly opened handle starts with no known pairings and isActive false, so
        // transportSelectionIdentity probes it and a failed selection closes it.
        return ReceiverTargetTransport{makeGatedHandle(std::move(opened), current.device.identity()),
                                       AdoptionDeviceReference::hid(current.device),
                                       productID,
                                       current.name,
                                       {},
                                       false};
    }
    // Reached when the slot's device is no longer present or its product is not a known receiver.
    throw DeviceError::noDeviceFound();
}

asio::awaitable<void> DeviceRuntime::transportSelectionIdentity(PreparedReceiverTargetSelection& prepared) {
    const auto& transport = prepared.transport;
    const auto& device = transport.deviceRef.device;
    try {
        // The probe is stamped with the selection's generation, which slotSnapshotsAreCurrent then
        // requires of every snapshot.
        auto result = co_await probeReceiverSlots(transport.handle, transport.productID, true, device,
                                                  prepared.selectionGeneration);
        co_await ensureTargetSelectionBaseline(prepared);
        const auto preferred = preferredSlotSnapshots(result);
        // The target slot must be live now; a slot that is paired but does not answer is refused.
        const bool slotOffered = std::find(preferred.begin(), preferred.end(), prepared.targetSlot) != preferred.end();
        if (!slotSnapshotsAreCurrent(result, prepared.selectionGeneration, device.identity(), transport.productID) ||
            !slotOffered) {
            throw DeviceError::noDeviceFound();
        }
        const auto runtimeID = transportRuntimeID(device);
        recordReceiverInventory(runtimeID, DeviceGraphNodeID::receiverNodeID(transport.productID, runtimeID),
                                result.snapshots, true, device);
        // A receiver probe always gives a list, so value_or only guards the type.
        prepared.knownPairings = pairings(result).value_or(std::vector<ReceiverPairingInfo>{});
        prepared.transportIdentity = runtimeID;
    } catch (...) {
        // Closes the handle this selection opened; performSelectTarget's catch does not cover this
        // step.
        transport.handle->close();
        throw;
    }
    co_return;
}

asio::awaitable<void> DeviceRuntime::ensureTargetSelectionBaseline(const PreparedReceiverTargetSelection& prepared) {
    // A cancelled caller is reported as superseded, the same as a changed baseline.
    const bool cancelled = co_await isTaskCancelled();
    const bool holds = !cancelled && targetSelectionBaselineHolds(prepared);
    if (!holds) throw DeviceError::operationSuperseded();
    co_return;
}

bool DeviceRuntime::targetSelectionBaselineHolds(const PreparedReceiverTargetSelection& prepared) const {
    // A missing active transport product ID compares unequal to the engaged optional, so it also
    // breaks the baseline.
    return discoveryGeneration_ == prepared.selectionGeneration && deviceHandle_ &&
           deviceHandle_ == prepared.baselineHandle && target_.activeDeviceRef == prepared.baselineDeviceRef &&
           target_.activeTransportIdentity == prepared.baselineTransportIdentity &&
           target_.activeTransportProductID == std::optional<uint16_t>(prepared.baselineTransportPID);
}

// "target:C094@AB:slot2" splits into "C094@AB" and "slot2". The colon search runs from the right,
// so "target:a:b:slot1" gives product "a:b". "target::slot1", "target:x:" and any id without
// "target:" give nullopt.
std::optional<DeviceRuntime::TargetIDParts> DeviceRuntime::splitTargetID(const std::string& id) {
    if (!id.starts_with(selection::targetPrefix)) return std::nullopt;
    const auto rest = id.substr(selection::targetPrefix.size());
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    TargetIDParts parts{rest.substr(0, colon), rest.substr(colon + 1)};
    if (parts.productPart.empty() || parts.locationPart.empty()) return std::nullopt;
    return parts;
}

std::optional<uint8_t> DeviceRuntime::receiverTargetSlot(const std::string& id) {
    const auto parts = splitTargetID(id);
    if (!parts) return std::nullopt;
    return selection::locationSlot(parts->locationPart);
}

bool DeviceRuntime::targetIDMatchesPairedIdentity(const std::string& id,
                                                  const std::optional<std::string>& pairedIdentity) {
    const auto parts = splitTargetID(id);
    if (!parts) return false;
    return selection::piecesMatchPairedIdentity(selection::productPieces(parts->productPart), pairedIdentity);
}

bool DeviceRuntime::targetIDMatchesResolvedIdentity(const std::string& id, uint8_t slot, uint16_t targetProductID,
                                                    bool targetProductIDIsKnown,
                                                    const std::optional<std::string>& pairedIdentity) {
    // For example, "target:C094:slot02" checked against slot 2 with no paired identity passes the
    // first two tests. It then needs a known product ID that is not a receiver's, and its text
    // must equal "C094" regardless of letter case.
    const auto parts = splitTargetID(id);
    // The slot as the id's grammar reads it, so that an id accepted for slot 2 ("slot02") is
    // checked against slot 2 too.
    if (!parts || selection::locationSlot(parts->locationPart) != std::optional<uint8_t>(slot)) return false;
    const auto pieces = selection::productPieces(parts->productPart);
    if (!selection::piecesMatchPairedIdentity(pieces, pairedIdentity)) return false;
    // A product piece of "unknown" accepts any product ID, known or not.
    if (pieces[0] == "unknown") return true;
    if (!targetProductIDIsKnown || HIDPPConstants::isKnownReceiver(targetProductID)) return false;
    return selection::equalIgnoringCase(pieces[0], DeviceGraphNodeID::productIDText(targetProductID));
}

// The identity is returned unchanged without a pairing record. When the record's wireless PID
// belongs to a receiver, the candidate is the current target PID, so both early returns apply and
// the identity never changes. Only a non-receiver wireless PID changes it: with wireless PID
// 0x4082 and an unknown target PID, the result gets PID 0x4082, marked known, with the pairing's
// name (if any) and the database descriptor for 0x4082.
AdoptedDeviceIdentity DeviceRuntime::refinedReceiverTargetIdentity(const AdoptedDeviceIdentity& identity) {
    const auto& pairing = identity.receiverPairingInfo;
    if (!pairing) return identity;
    const auto wireless = pairing->wirelessPID;
    const bool wirelessIsReceiver = HIDPPConstants::isKnownReceiver(wireless);
    if (wirelessIsReceiver && !identity.targetProductIDIsKnown) return identity;
    const auto candidate = wirelessIsReceiver ? identity.targetProductID : wireless;
    if (candidate == identity.targetProductID && identity.targetProductIDIsKnown) return identity;

    auto refined = identity;
    refined.targetProductID = candidate;
    refined.targetProductIDIsKnown = true;
    if (pairing->name) refined.displayName = pairing->name;
    refined.descriptor = DeviceDatabase::descriptor(candidate);
    return refined;
}

} // namespace korvel

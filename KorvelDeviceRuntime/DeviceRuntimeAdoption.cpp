/*
 * Turns the result of probing one HID device, either a receiver with slots or a directly reached
 * mouse, into the runtime's adopted target. adoptProbedTarget scores each answering slot's feature
 * table and keeps the best one. Because every probe suspends, it checks cancellation, the
 * discovery generation and the slot snapshot again before it commits. It then replaces the current
 * target through commitAdoption or keeps it, and with no target it may install the receiver as
 * idle. Feature tables are cached per transport and slot, and commitTargetSessionIdentity bumps
 * targetSessionGeneration_ only when the session really changes.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "features/FindDeviceIndexUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <exception>

namespace korvel {

namespace device_runtime_adoption {

// Compared with the probed product ID to give slotInventory its isBolt flag during slot
// confirmation.
constexpr uint16_t boltReceiverProductID = 0xC548;

// Zero-padded four-digit uppercase hex, so 0x1A becomes "001A"; the log text supplies the "0x"
// prefix.
std::string productIDText(uint16_t productID) { return fmt::format("{:04X}", productID); }

// The identity of a mouse reached directly: it carries itself.
AdoptedDeviceIdentity bluetoothIdentity(uint16_t productID, const std::optional<std::string>& name) {
    AdoptedDeviceIdentity identity;
    identity.transportProductID = productID;
    identity.transportName = name;
    identity.targetProductID = productID;
    // Reached directly, the transport's product ID is the target's own, so it counts as known.
    identity.targetProductIDIsKnown = true;
    identity.descriptor = DeviceDatabase::descriptor(productID);
    // The database name wins when a descriptor exists; otherwise the transport name is used, which
    // may itself be empty.
    identity.displayName = identity.descriptor ? std::optional<std::string>(identity.descriptor->name) : name;
    identity.connectionType = "bluetooth";
    return identity;
}

} // namespace device_runtime_adoption

namespace adoption = device_runtime_adoption;

// Runs once per probed device. Every early exit ends the discovery task, and the probing handle is
// closed unless the runtime now holds it as deviceHandle_ or as the idle receiver.
asio::awaitable<void> DeviceRuntime::adoptProbedTarget(std::shared_ptr<HIDDeviceHandle> handle, uint16_t productID,
                                                       std::optional<std::string> name, bool isReceiver,
                                                       HIDDeviceRef device, DiscoveryProbeContext context,
                                                       TargetProbeResult result) {
    // registryIdentity keys pairedFeatureTables_ and must match each slot snapshot's
    // transportRuntimeID before a commit.
    const auto registryIdentity = device.identity();
    const auto transportID = transportRuntimeID(device);
    // The lease this run lent to the runtime for an idle install, while it went on probing.
    std::shared_ptr<HIDDeviceHandle> idleLease;
    // Captures by reference, so each call re-checks the snapshots against the generation as it
    // stands at that moment, not as it was at entry.
    auto snapshotsCurrent = [&] {
        return slotSnapshotsAreCurrent(result, context.generation, registryIdentity, productID);
    };
    auto finish = [&] { finishDiscoveryTask(device, context.discoveryID); };
    // release skips the close when the handle has become deviceHandle_, so a handle the runtime
    // adopted is never closed here; finish alone leaves the handle open.
    auto release = [&] {
        if (handle != deviceHandle_) handle->close();
        finish();
    };

    // A cancelled task or a newer discovery generation makes this probe stale. Nothing has adopted
    // the handle yet, so it is closed outright.
    bool cancelled = co_await isTaskCancelled();
    if (cancelled || discoveryGeneration_ != context.generation || (isReceiver && !snapshotsCurrent())) {
        handle->close();
        finish();
        co_return;
    }

    if (isReceiver) {
        // Slot inventory is recorded before any target is chosen, so it is kept even when no mouse
        // answers.
        recordReceiverInventory(transportID,
                                KnownDevice::transportIdentity(productID, device, std::nullopt, std::nullopt),
                                result.snapshots, true, device);
        if (!target_.activeDeviceRef) {
            // The runtime gets a lease of its own: a commit elsewhere that closes it must not close
            // the handle this run goes on probing with.
            try {
                idleLease = makeGatedHandle(hidManager_->openDevice(device), registryIdentity);
            } catch (...) {
                logger_.error("Failed to open device: {}", exceptionText(std::current_exception(), "unknown error"));
            }
            // If adoptIdleReceiver declines, the lease is closed and dropped, so the later idle
            // check never closes a lease that no longer exists.
            if (idleLease && !adoptIdleReceiver(productID, name, result, idleLease, device)) {
                idleLease->close();
                idleLease.reset();
            }
        }
    }

    std::optional<std::string> noTargetMessage;
    std::optional<AdoptionCandidate> best;
    // Holds the slot indexes worth probing; an empty list means no slot answered the slot probe.
    const auto candidates = preferredSlotSnapshots(result);
    if (candidates.empty()) {
        noTargetMessage = isReceiver ? receiverNoResponseMessage(productID) : bluetoothNoAnswerMessage(productID);
    } else {
        // Only receivers read their pairing list; a direct mouse has none.
        const auto knownPairings = isReceiver ? pairings(result) : std::nullopt;
        for (const auto index : candidates) {
            AdoptedDeviceIdentity identity;
            if (isReceiver) {
                const ReceiverTargetIdentityRequest request{handle, productID, name, index, knownPairings, false};
                auto resolved = co_await resolveReceiverTargetIdentity(request);
                identity = std::move(resolved);
            } else {
                identity = adoption::bluetoothIdentity(productID, name);
            }
            // Receiver slots are probed with product ID zero, while a direct mouse passes its own
            // ID.
            const auto probeProductID = isReceiver ? uint16_t{0} : productID;
            // The slot's probe was this index's first root lookup: the discovery need not send it again.
            std::map<uint16_t, HIDReport> answeredLookups;
            if (const auto reply = result.slotProbeReplies.find(index); reply != result.slotProbeReplies.end()) {
                answeredLookups.emplace(FindDeviceIndexUseCase::probeFeatureID, reply->second);
            }
            DeviceFeatureProbeResult probed;
            // A cached table is reused only while the slot still carries the same paired device;
            // otherwise probeDevice suspends on the handle.
            if (auto known = knownFeatureTable(registryIdentity, index, identity.receiverPairingInfo)) {
                probed = std::move(*known);
            } else {
                probed = co_await probeDevice(handle, probeProductID, index, identity.descriptor, isReceiver,
                                              std::move(answeredLookups));
                // Only non-empty receiver tables with pairing info are cached. insert_or_assign
                // overwrites an older entry for the same transport and slot.
                if (isReceiver && identity.receiverPairingInfo && probed.features && !probed.features->empty()) {
                    pairedFeatureTables_.insert_or_assign(std::pair{registryIdentity, index},
                                                          PairedFeatureTable{*identity.receiverPairingInfo, probed});
                }
            }
            // A slot that returned no features never becomes a candidate.
            if (!probed.features || probed.features->empty()) continue;
            AdoptionCandidate candidate{std::move(identity), index, std::move(*probed.features),
                                        probed.featureSetIsAuthoritative, std::nullopt};
            for (const auto& snapshot : result.snapshots) {
                // The first snapshot with this index is attached; later duplicates are ignored.
                if (snapshot.deviceIndex == index) {
                    candidate.receiverSlotSnapshot = snapshot;
                    break;
                }
            }
            // Example: slots 1 and 2 with equal scores and both target IDs known; slot 1 is kept,
            // because the lower index wins ties.
            if (!best || isBetterCandidate(candidate, *best)) best = std::move(candidate);
        }
        if (!best) {
            noTargetMessage = isReceiver ? receiverNoFeaturesMessage(productID) : bluetoothNoAnswerMessage(productID);
        }
    }

    if (best) {
        // Confirmation: the run suspended in every probe, so everything is checked again.
        cancelled = co_await isTaskCancelled();
        if (cancelled || discoveryGeneration_ != context.generation) {
            release();
            co_return;
        }
        // Candidates without a slot snapshot skip the slot checks and go straight to the inventory
        // record.
        if (const auto& snapshot = best->receiverSlotSnapshot) {
            // The snapshot must come from this generation, this transport and this product ID.
            // Otherwise the slot may have changed under the probe, and nothing is committed.
            if (snapshot->generation != context.generation || snapshot->transportRuntimeID != registryIdentity ||
                snapshot->transportProductID != productID) {
                release();
                co_return;
            }
            const auto& state = snapshot->state;
            // A paired slot, or a live one with a known pairing, is confirmed by reading its
            // pairing record again and comparing it with the snapshot's pairing.
            if (state.kind == ReceiverSlotState::Kind::paired ||
                (state.kind == ReceiverSlotState::Kind::live && state.pairing)) {
                const ReadReceiverPairingInfoUseCase pairingReader;
                const auto copy = GatedHIDDeviceHandle::cancellableCopy(handle);
                const bool isBolt = productID == adoption::boltReceiverProductID;
                auto inventory = co_await pairingReader.slotInventory(*copy, best->deviceIndex, isBolt);
                // The inventory read suspended, so cancellation and the generation are checked
                // again before its record is trusted.
                cancelled = co_await isTaskCancelled();
                if (cancelled || discoveryGeneration_ != context.generation || !inventory.isPaired() ||
                    !isSamePairedDevice(*state.pairing, *inventory.record())) {
                    release();
                    co_return;
                }
            } else {
                auto copy = GatedHIDDeviceHandle::cancellableCopy(handle);
                // Other slot states are confirmed by readReceiverSlotState against the snapshot
                // and generation; any refusal releases without committing.
                const bool confirmed =
                    co_await readReceiverSlotState(*best, *snapshot, std::move(copy), context.generation);
                if (!confirmed) {
                    release();
                    co_return;
                }
            }
        }
        // Recorded before the keep-or-replace choice, so the inventory shows this target even when
        // the current one is kept.
        recordAdoptedTargetInventory(isReceiver, best->identity, best->deviceIndex, best->features,
                                     best->featureSetIsAuthoritative, device);

        // Keep or replace: from here to the end of the commit nothing suspends.
        const bool replace =
            context.allowsReplacingConnectedTarget &&
            shouldReplaceAdoptedTarget(best->features, transportID, context.preferredTransportIdentity);
        // A target without an open handle (monitoring was stopped) is shown, not reachable.
        if (!target_.isConnected || !deviceHandle_ || replace) {
            // The final true asks commitAdoption to close the previous deviceHandle_ when it
            // differs from this handle.
            const AdoptionCommit commit{
                handle, device, best->identity, best->deviceIndex, best->features, best->featureSetIsAuthoritative,
                true};
            // The returned generation ties the hydration started next to this commit.
            const auto hydrationGeneration = commitAdoption(commit);
            const auto committed = AdoptionDeviceReference::hid(device);
            co_await startCapabilityHydration(context.generation, committed, hydrationGeneration);
            finish();
            co_return;
        }
        // Keeping means this run's handle is not deviceHandle_, so release closes it.
        logger_.info("Keeping adopted PID=0x{} score={}; skipping PID=0x{} score={}",
                     adoption::productIDText(target_.productID.value_or(0)), adoptionScore(target_.featureIndexCache),
                     adoption::productIDText(best->identity.transportProductID), adoptionScore(best->features));
        release();
        co_return;
    }

    // No target.
    cancelled = co_await isTaskCancelled();
    // Probing suspended on the way here, so staleness is checked again before any idle install or
    // error.
    if (cancelled || discoveryGeneration_ != context.generation) {
        release();
        co_return;
    }
    // Set when a different device holds the target; the error message is then suppressed.
    const bool otherTargetActive = target_.activeDeviceRef && *target_.activeDeviceRef != device;
    bool idle = false;
    // Idle install happens only while the snapshots are current and no other device is the target.
    if (snapshotsCurrent() && (!target_.activeDeviceRef || *target_.activeDeviceRef == device)) {
        // Saved so the next lines can tell whether the lent lease was the runtime's handle before
        // this idle install swapped it.
        const auto previous = deviceHandle_;
        idle = adoptIdleReceiver(productID, name, result, handle, device);
        // The run's own handle now carries the idle receiver; the lease lent before is not needed.
        if (idleLease && previous == idleLease && deviceHandle_ != idleLease) idleLease->close();
    }
    // A receiver with nothing paired waits for a pairing: no mouse failed to answer.
    if (isReceiver && listsNothingPaired(result)) noTargetMessage.reset();
    // An error is shown only when nothing is connected and no other target is active.
    if (!otherTargetActive && !target_.isConnected && noTargetMessage) runtimeError_ = *noTargetMessage;
    // After an idle install the runtime owns the handle, so only the task ends; otherwise release
    // decides whether to close it.
    if (idle) {
        finish();
    } else {
        release();
    }
    co_return;
}

// Without pairing info this always returns nullopt. With it, the cached probe is returned only if
// the same paired device was cached for this transport and slot.
std::optional<DeviceFeatureProbeResult>
DeviceRuntime::knownFeatureTable(const std::string& transport, uint8_t slot,
                                 const std::optional<ReceiverPairingInfo>& pairing) const {
    if (!pairing) return std::nullopt;
    const auto known = pairedFeatureTables_.find({transport, slot});
    if (known == pairedFeatureTables_.end() || !isSamePairedDevice(known->second.pairing, *pairing)) {
        return std::nullopt;
    }
    return known->second.probe;
}

// The base score is the feature count, plus a fixed bonus for each listed ID present. Example:
// five features including 0x2201 and 0x0005 give 5 + 100 + 1 = 106. An empty map scores 0.
int64_t DeviceRuntime::adoptionScore(const std::map<uint16_t, uint8_t>& features) {
    if (features.empty()) return 0;
    static const std::map<uint16_t, int64_t> weights{{0x2201, 100}, {0x8060, 50}, {0x8061, 50},
                                                     {0x1004, 20},  {0x1B04, 10}, {0x0005, 1}};
    auto score = static_cast<int64_t>(features.size());
    for (const auto& [featureID, weight] : weights) {
        if (features.contains(featureID)) score += weight;
    }
    return score;
}

// Ranks by score first, then by a known target product ID, then by the lower slot index. Fully
// equal candidates return false, so the existing best stays.
bool DeviceRuntime::isBetterCandidate(const AdoptionCandidate& candidate, const AdoptionCandidate& best) {
    const auto candidateScore = adoptionScore(candidate.features);
    const auto bestScore = adoptionScore(best.features);
    if (candidateScore != bestScore) return candidateScore > bestScore;
    if (candidate.identity.targetProductIDIsKnown != best.identity.targetProductIDIsKnown) {
        return candidate.identity.targetProductIDIsKnown;
    }
    return candidate.deviceIndex < best.deviceIndex;
}

bool DeviceRuntime::shouldReplaceAdoptedTarget(const std::map<uint16_t, uint8_t>& candidateFeatures,
                                               const std::optional<std::string>& transportIdentity,
                                               const std::optional<std::string>& preferredTransportIdentity) const {
    // An empty candidate never replaces anything; with no adopted product ID or an empty feature
    // cache, any non-empty candidate does.
    if (candidateFeatures.empty()) return false;
    const auto candidateScore = adoptionScore(candidateFeatures);
    if (!target_.productID || target_.featureIndexCache.empty()) return true;
    const auto adoptedScore = adoptionScore(target_.featureIndexCache);
    // Example: adopted score 30 against candidate 40 replaces. At 40 against 40, only the
    // preference rule below can replace.
    if (adoptedScore < candidateScore) return true;
    const auto preferred =
        preferredTransportIdentity ? preferredTransportIdentity : wakeRecoveryPreferredTransportIdentity_;
    if (!preferred) return false;
    return transportIdentity && *transportIdentity == *preferred && target_.activeTransportIdentity != preferred &&
           adoptedScore == candidateScore;
}

int64_t DeviceRuntime::commitAdoption(const AdoptionCommit& commit) {
    // The hydration generation is taken before any target state changes, and it is returned to the
    // caller.
    const auto hydrationGeneration = prepareCapabilityHydration();
    commitTargetSessionIdentity(
        TargetSessionIdentity{commit.device.identity(),
                              TargetSessionIdentity::Route::forAdoptedIdentity(commit.identity, commit.deviceIndex)});
    // A re-commit with the same handle never closes it; other handles are closed only when the
    // commit asks.
    if (commit.closesPreviousHandle && deviceHandle_ && deviceHandle_ != commit.handle) deviceHandle_->close();
    clearTelemetryState(true);

    deviceHandle_ = commit.handle;
    target_.activeDeviceRef = commit.device;
    target_.activeTransportIdentity = transportRuntimeID(commit.device);
    target_.deviceIndex = commit.deviceIndex;
    target_.featureIndexCache = commit.features;
    // The feature generation advances only after the new cache is in place.
    advanceFeatureGeneration();
    target_.featureIndexCacheIsAuthoritative = commit.featureSetIsAuthoritative;

    const auto& identity = commit.identity;
    target_.productID = identity.targetProductID;
    target_.activeTransportProductID = identity.transportProductID;
    target_.activeTransportName = identity.transportName;
    target_.activePairingInfo = identity.receiverPairingInfo;
    target_.activeReceiverPairings = identity.receiverPairings;
    target_.activeTargetIsReceiverBacked = identity.isReceiverBackedTarget;
    target_.activeTargetProductIDIsKnown = identity.targetProductIDIsKnown;
    target_.descriptor = identity.descriptor;
    target_.deviceName = identity.displayName;
    target_.connectionType = identity.connectionType;
    target_.isConnected = true;
    runtimeError_.reset();

    // Only known, nonzero, non-receiver product IDs are remembered. Receiver-backed targets
    // include their slot index, so two slots of one receiver get separate entries.
    if (identity.targetProductID != 0 && identity.targetProductIDIsKnown &&
        !HIDPPConstants::isKnownReceiver(identity.targetProductID)) {
        const auto serial = identity.receiverPairingInfo ? identity.receiverPairingInfo->serial : std::nullopt;
        auto id = KnownDevice::transportIdentity(
            identity.targetProductID, commit.device,
            identity.isReceiverBackedTarget ? std::optional<uint8_t>(commit.deviceIndex) : std::nullopt, serial);
        knownDevicesByID_.insert_or_assign(
            id, KnownDevice::make(id, identity.targetProductID, identity.displayName, commit.device.transport()));
    }
    // Button events start on the committed handle with the new slot and features, once all target
    // fields are set.
    startButtonEventTask(commit.handle, commit.deviceIndex, commit.features);
    logger_.info("Adopted device PID=0x{} with {} features", adoption::productIDText(identity.targetProductID),
                 commit.features.size());
    return hydrationGeneration;
}

// The first commit sets the generation to at least 1 without incrementing. A different session
// increments it. The same session keeps it and only merges or replaces the stored identity.
void DeviceRuntime::commitTargetSessionIdentity(const TargetSessionIdentity& identity) {
    auto& last = lastCommittedTargetIdentity_;
    if (!last) {
        if (targetSessionGeneration_ == 0) targetSessionGeneration_ = 1;
        last = identity;
        return;
    }
    if (!last->isSameSession(identity)) {
        ++targetSessionGeneration_;
        last = identity;
        return;
    }
    // The two routes are merged only when both go through a receiver; any other same-session pair
    // replaces the stored identity without bumping the generation.
    auto* lastRoute = std::get_if<TargetSessionIdentity::Route::Receiver>(&last->route.value);
    const auto* nextRoute = std::get_if<TargetSessionIdentity::Route::Receiver>(&identity.route.value);
    if (lastRoute && nextRoute) {
        // The session continues: the slot stays, what the new identity knows fills in.
        if (nextRoute->wirelessProductID) lastRoute->wirelessProductID = nextRoute->wirelessProductID;
        if (nextRoute->pairingSerial) lastRoute->pairingSerial = nextRoute->pairingSerial;
        last->transportRuntimeID = identity.transportRuntimeID;
    } else {
        last = identity;
    }
}

void DeviceRuntime::invalidateTargetSession() {
    // Only a committed session bumps the generation, so repeated calls bump it once.
    if (!lastCommittedTargetIdentity_) return;
    lastCommittedTargetIdentity_.reset();
    ++targetSessionGeneration_;
}

} // namespace korvel

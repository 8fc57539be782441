/*
 * Decides which HID devices get an HID++ probe, runs the feature discovery that decides whether a
 * device is adopted, and builds the identity of a target reached through a receiver.
 * shouldProbeHIDPP is the gate: receivers always pass, while a Bluetooth device passes only with
 * the matching collection and granted device access, and runtimeError_ may be set for the user
 * when it does not. probeDevice runs DiscoverFeaturesUseCase with a timeout taken from the
 * receiver or Bluetooth policy, then evaluateProbeResult logs the diagnostics and returns the
 * feature cache. Naming a paired device takes three calls in order: pairedNameResolutionRequest
 * snapshots the target, isPairedNameRequestCurrent re-checks that snapshot once the name arrives,
 * and applyResolvedPairedName writes the name and may resolve the receiver target's product ID and
 * known-device record.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "concurrency/Cancellation.h"
#include "features/BluetoothDiscoveryPolicy.h"
#include "features/DiscoverFeaturesUseCase.h"
#include "features/FindBluetoothDeviceIndexUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hid/HIDPermissions.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace korvel {

namespace device_runtime_probe {

// The HID++ feature looked up in the target's feature cache; its cached index goes into a
// paired-name request, and the same lookup must still give that index when the answer is applied.
constexpr uint16_t deviceNameFeatureID = 0x0005;
// Caps how many notable per-probe lines evaluateProbeResult logs after the one-line summary.
constexpr int notableProbeLimit = 8;

// A Logitech mouse's HID++ collection over Bluetooth Low Energy.
const HIDManager::DeviceMatch& bluetoothHIDPPMatch() {
    // A function-local static, so it is built once on first call and shared by every matches()
    // check; its fields are positional and must follow DeviceMatch's declaration order.
    static const HIDManager::DeviceMatch match{
        0x046D, std::nullopt, 1, 2, std::string("Bluetooth Low Energy"), HIDUsagePair{0xFF43, 0x0202}};
    return match;
}

// Serves two purposes: receivers are always probed, and a name or database hit that resolves to a
// receiver is rejected as a target identity.
bool isReceiverProductID(uint16_t productID) { return HIDPPConstants::isKnownReceiver(productID); }

// Strips leading and trailing whitespace, e.g. "  Mouse \n" gives "Mouse"; an empty or all-blank
// input gives the empty string.
std::string trimmed(const std::string& text) {
    // The cast to unsigned char is needed because std::isspace is undefined for negative char
    // values.
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    // For an all-blank string, first reaches end() while last's base() is begin(), so first < last
    // fails and no string is built from an inverted range.
    return first < last ? std::string(first, last) : std::string();
}

} // namespace device_runtime_probe

const Logger& DeviceRuntime::bluetoothLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.Bluetooth"};
    return logger;
}

const Logger& DeviceRuntime::discoveryLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime"};
    return logger;
}

// Checks run in order: a known receiver PID is always probed; any other device must match the
// Bluetooth HID++ collection; then input-monitoring access must be granted. A false return leaves
// the device listed without HID++.
bool DeviceRuntime::shouldProbeHIDPP(uint16_t productID, const HIDDeviceProperties& device) {
    if (device_runtime_probe::isReceiverProductID(productID)) return true;
    if (!device_runtime_probe::bluetoothHIDPPMatch().matches(device)) {
        bluetoothLogger().info("PID=0x{:04X} has no Bluetooth HID++ collection; listing only", productID);
        return false;
    }
    const auto access = HIDPermissions::inputMonitoringState(*accessChecker_);
    if (access == HIDPermissions::InputMonitoringState::granted) return true;
    // The user-facing error is written only while no target is connected. Denied access gets the
    // input-monitoring message, and any other state that is not granted asks for a reconnect.
    if (!target_.isConnected) {
        runtimeError_ = std::string("Korvel can see a Logitech mouse over Bluetooth (beta), but Linux only lets Korvel "
                                    "send it HID++ commands with device access. ") +
                        (access == HIDPermissions::InputMonitoringState::denied
                             ? RuntimeErrorMessages::inputMonitoringNotEnabled()
                             : std::string("Reconnect the mouse, then refresh."));
    }
    // Logged in every case that is not granted, whether or not runtimeError_ was written.
    bluetoothLogger().error("Device access not granted; skipping Bluetooth PID=0x{:04X}", productID);
    return false;
}

// Finds the HID++ device index of a directly connected Bluetooth device. When no index is found,
// the result is a Bluetooth result with an empty index list, not an error.
asio::awaitable<TargetProbeResult> DeviceRuntime::probeBluetoothTarget(std::shared_ptr<HIDDeviceHandle> handle) {
    // A cancelled discovery must stop waiting for the transport's gate.
    const auto probeHandle = GatedHIDDeviceHandle::cancellableCopy(handle);
    // The use case runs on the cancellable copy; the caller's handle itself is passed on
    // unchanged.
    const auto index = co_await FindBluetoothDeviceIndexUseCase{}.execute(*probeHandle);
    if (!index) co_return TargetProbeResult::bluetooth({});
    co_return TargetProbeResult::bluetooth({*index});
}

// The PID is formatted as four uppercase hex digits, e.g. 0xB023 prints as "0xB023".
std::string DeviceRuntime::bluetoothNoAnswerMessage(uint16_t productID) {
    return fmt::format("Korvel can see the Bluetooth mouse (PID 0x{:04X}), but it did not answer HID++ over Bluetooth "
                       "(beta). Move the mouse to wake it and refresh, or connect it through a Logitech receiver.",
                       productID);
}

// exhaustive selects receiver discovery, which uses the receiver timeout and no feature list.
// Otherwise the Bluetooth timeout applies and, when a descriptor exists, lookups are limited to
// its known features. answeredLookups is moved into the use case.
asio::awaitable<DeviceFeatureProbeResult> DeviceRuntime::probeDevice(std::shared_ptr<HIDDeviceHandle> handle,
                                                                     uint16_t productID, uint8_t deviceIndex,
                                                                     std::optional<DeviceDescriptor> descriptor,
                                                                     bool exhaustive,
                                                                     std::map<uint16_t, HIDReport> answeredLookups) {
    const Duration timeout =
        exhaustive ? ReceiverDiscoveryPolicy::probeTimeout : BluetoothDiscoveryPolicy::probeTimeout;
    // Left as nullopt, it hands the use case no feature list; a set restricts the lookups to those
    // features.
    std::optional<std::set<uint16_t>> knownFeatures;
    if (!exhaustive && descriptor) {
        knownFeatures = descriptor->knownFeatures;
        // A mouse reached directly keeps its node across a reconnection: only its own request
        // (0x1D4B) tells that it forgot its settings, so its index is looked up too.
        knownFeatures->insert(wirelessDeviceStatusFeatureID);
    }
    std::optional<FeatureDiscoveryResult> result;
    std::string failure;
    // A throwing discovery is caught and turned into a logged failure and an empty result, so the
    // caller sees "not adopted" instead of an exception.
    try {
        result = co_await DiscoverFeaturesUseCase{}.execute(*handle, deviceIndex, knownFeatures, timeout,
                                                            std::move(answeredLookups));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // This is also reached when the use case returns no result without throwing; failure is then
    // empty and an empty reason is logged.
    if (!result) {
        logDiscoveryFailure(productID, failure);
        co_return DeviceFeatureProbeResult{};
    }
    co_return evaluateProbeResult(*result, productID, deviceIndex);
}

DeviceFeatureProbeResult DeviceRuntime::evaluateProbeResult(const FeatureDiscoveryResult& result, uint16_t productID,
                                                            uint8_t deviceIndex) {
    // The diagnostics are copied so the probed device index can be stamped on them before they are
    // recorded.
    auto diagnostics = result.diagnostics;
    diagnostics.deviceIndex = deviceIndex;
    recordFeatureDiscoveryDiagnostic(diagnostics);
    discoveryLogger().info("{}", diagnostics.summary());
    for (const auto& line : diagnostics.notableProbeSummaries(device_runtime_probe::notableProbeLimit)) {
        discoveryLogger().info("{}", line);
    }
    // An empty cache gives the same default result as a discovery failure, so nothing is adopted.
    if (result.featureIndexCache.empty()) {
        discoveryLogger().info("Device PID=0x{:04X} reported 0 features - not adopting", productID);
        return {};
    }
    // Only a complete FeatureSet enumeration tells which features the device lacks.
    const bool authoritative = diagnostics.featureSetState.starts_with("enumerated-");
    // For example, a featureSetState beginning "enumerated-" marks the cache authoritative, while
    // any other state, such as lookups limited to known features, leaves it non-authoritative.
    return {result.featureIndexCache, authoritative};
}

void DeviceRuntime::logDiscoveryFailure(uint16_t productID, const std::string& reason) const {
    discoveryLogger().error("Discovery failed for PID=0x{:04X}: {}", productID, reason);
}

// The pairing list comes from the request when it has one, or is read from the receiver. The
// slot's record is reused from that list unless rereadSlotPairing is set; otherwise it is read
// fresh. The target PID is left unknown here.
asio::awaitable<AdoptedDeviceIdentity>
DeviceRuntime::resolveReceiverTargetIdentity(ReceiverTargetIdentityRequest request) {
    // The Bolt flag is passed to every pairing read below.
    const bool isBolt = HIDPPConstants::isBoltReceiver(request.receiverProductID);
    const ReadReceiverPairingInfoUseCase reader;
    std::vector<ReceiverPairingInfo> pairings;
    if (request.knownPairings) {
        pairings = *request.knownPairings;
    } else {
        pairings = co_await reader.allPairings(*request.handle, isBolt);
    }

    std::optional<ReceiverPairingInfo> record;
    if (!request.rereadSlotPairing) {
        const auto known = std::find_if(pairings.begin(), pairings.end(),
                                        [&](const ReceiverPairingInfo& p) { return p.deviceIndex == request.slot; });
        if (known != pairings.end()) record = *known;
    }
    // This is also reached when the list has no entry for the slot; a failed read leaves record
    // empty and the identity without pairing info.
    if (!record) record = co_await reader.pairingInfo(*request.handle, request.slot, isBolt);

    if (record) {
        // Example: with pairings at indexes 1, 2 and 3 and a fresh record for 2, the old 2 is
        // erased and the new one appended, and the stable sort restores the order 1, 2, 3.
        std::erase_if(pairings, [&](const ReceiverPairingInfo& p) { return p.deviceIndex == record->deviceIndex; });
        pairings.push_back(*record);
        std::stable_sort(pairings.begin(), pairings.end(),
                         [](const auto& a, const auto& b) { return a.deviceIndex < b.deviceIndex; });
    }

    AdoptedDeviceIdentity identity;
    identity.transportProductID = request.receiverProductID;
    identity.transportName = request.receiverName;
    // PID 0 together with the false flag marks the wireless PID as unresolved;
    // resolveReceiverTargetFromDeviceName sets both once a name is matched.
    identity.targetProductID = 0;
    identity.targetProductIDIsKnown = false;
    identity.displayName = "Paired Logitech device";
    identity.connectionType = "unifyingReceiver";
    identity.isReceiverBackedTarget = true;
    identity.receiverPairingInfo = record;
    identity.receiverPairings = std::move(pairings);
    co_return identity;
}

// Returns the trimmed name, or nullopt when it is empty. When rejectReceiverNames is set, it also
// returns nullopt for names the database maps to a receiver PID and for names containing
// "receiver" in any case, e.g. " USB Receiver ".
std::optional<std::string> DeviceRuntime::normalizedTargetName(const std::string& name, bool rejectReceiverNames) {
    auto text = device_runtime_probe::trimmed(name);
    if (text.empty()) return std::nullopt;
    if (!rejectReceiverNames) return text;
    if (const auto hit = DeviceDatabase::match(text);
        hit && device_runtime_probe::isReceiverProductID(hit->productID)) {
        return std::nullopt;
    }
    std::string lower = text;
    // The unsigned char cast avoids undefined behaviour in std::tolower for negative chars.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("receiver") != std::string::npos) return std::nullopt;
    return text;
}

// Snapshots the target fields that identify which device a name request is for. It returns nullopt
// when the name feature is not cached, there is no device handle, or the target is disconnected.
std::optional<PairedNameRequest> DeviceRuntime::pairedNameResolutionRequest(int64_t generation) const {
    const auto feature = target_.featureIndexCache.find(device_runtime_probe::deviceNameFeatureID);
    if (feature == target_.featureIndexCache.end() || !deviceHandle_ || !target_.isConnected) return std::nullopt;
    PairedNameRequest request;
    request.generation = generation;
    // Without an active device ref, activeDeviceIdentity stays unset, and that unset value is what
    // the currency check later compares against.
    if (target_.activeDeviceRef) request.activeDeviceIdentity = target_.activeDeviceRef->identity();
    request.deviceIndex = target_.deviceIndex;
    request.activeTransportProductID = target_.activeTransportProductID;
    request.featureIndex = feature->second;
    request.activeTargetIsReceiverBacked = target_.activeTargetIsReceiverBacked;
    return request;
}

asio::awaitable<bool> DeviceRuntime::isPairedNameRequestCurrent(PairedNameRequest request) const {
    // After suspending, the target may have changed. The function returns true only if the task is
    // not cancelled, the discovery generation is unchanged, every snapshotted field matches the
    // live target including the name feature index, and the target is still connected.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || discoveryGeneration_ != request.generation) co_return false;
    std::optional<std::string> identity;
    if (target_.activeDeviceRef) identity = target_.activeDeviceRef->identity();
    const auto feature = target_.featureIndexCache.find(device_runtime_probe::deviceNameFeatureID);
    const bool sameTarget = identity == request.activeDeviceIdentity && target_.deviceIndex == request.deviceIndex &&
                            target_.activeTransportProductID == request.activeTransportProductID &&
                            feature != target_.featureIndexCache.end() && feature->second == request.featureIndex &&
                            target_.activeTargetIsReceiverBacked == request.activeTargetIsReceiverBacked;
    co_return sameTarget&& target_.isConnected;
}

// name is taken by value, so the coroutine frame owns it across the await.
asio::awaitable<void> DeviceRuntime::applyResolvedPairedName(std::string name, PairedNameRequest request) {
    const bool current = co_await isPairedNameRequestCurrent(request);
    if (!current) co_return;
    // Receiver transport names are rejected only for receiver-backed targets; a direct target
    // accepts any non-blank name.
    const auto usable = normalizedTargetName(name, request.activeTargetIsReceiverBacked);
    if (!usable) {
        discoveryLogger().info("Ignoring receiver transport name returned while resolving paired target identity");
        co_return;
    }
    // Steps run in order: the name is stored, receiver-target resolution may replace it with the
    // database descriptor's name, and the result is then remembered. The log line prints the
    // untrimmed name.
    target_.deviceName = *usable;
    resolveReceiverTargetFromDeviceName(*usable);
    rememberActiveTargetName();
    discoveryLogger().info("Resolved paired device name via feature 0x0005: {}", name);
    co_return;
}

// A mouse behind a receiver is the wireless product its slot's pairing record names; the device
// table, keyed by Bluetooth ids for most mice, only gives the model's name and features. Without a
// record its id is the table's only where the table is keyed by a receiver-side id.
void DeviceRuntime::resolveReceiverTargetFromDeviceName(const std::string& name) {
    // Only receiver-backed targets are resolved here, and a database hit that is itself a receiver
    // is ignored.
    if (!target_.activeTargetIsReceiverBacked) return;
    const auto hit = DeviceDatabase::match(name);
    if (!hit || device_runtime_probe::isReceiverProductID(hit->productID)) return;
    const auto& pairing = target_.activePairingInfo;
    uint16_t productID = 0;
    // The pairing record counts only if it belongs to the current slot and has a nonzero wireless
    // PID. Failing that, the table's PID is used only for entries whose connection type is
    // unifyingReceiver; otherwise productID stays 0.
    if (pairing && pairing->deviceIndex == target_.deviceIndex && pairing->wirelessPID != 0) {
        productID = pairing->wirelessPID;
    } else if (hit->descriptor.connectionType == ConnectionType::unifyingReceiver) {
        productID = hit->productID;
    }
    // Rewriting and re-registering are skipped only when the same nonzero PID is already known and
    // the descriptor name matches, so a PID of 0 always rewrites the descriptor.
    const bool alreadyResolved = target_.activeTargetProductIDIsKnown && productID != 0 &&
                                 target_.productID == productID && target_.descriptor &&
                                 target_.descriptor->name == hit->descriptor.name;
    if (alreadyResolved) return;

    target_.productID = productID;
    target_.activeTargetProductIDIsKnown = productID != 0;
    target_.descriptor = hit->descriptor;
    target_.deviceName = hit->descriptor.name;
    // With PID 0, the descriptor and name are adopted, but no known-device entry is created.
    if (productID == 0) {
        discoveryLogger().info("Resolved receiver target name from device name without a known PID: {}",
                               hit->descriptor.name);
        return;
    }
    // A device index of 0xFF gives the transport identity no slot.
    const std::optional<uint8_t> slot =
        target_.deviceIndex == 0xFF ? std::nullopt : std::optional<uint8_t>(target_.deviceIndex);
    const auto serial = pairing ? pairing->serial : std::nullopt;
    auto id = KnownDevice::transportIdentity(productID, target_.activeDeviceRef, slot, serial);
    const auto transport = target_.activeDeviceRef ? target_.activeDeviceRef->transport() : std::nullopt;
    // insert_or_assign replaces any entry already stored under the same identity.
    knownDevicesByID_.insert_or_assign(id, KnownDevice::make(id, productID, hit->descriptor.name, transport));
    discoveryLogger().info("Resolved receiver target identity from device name: PID=0x{:04X}", productID);
}

} // namespace korvel

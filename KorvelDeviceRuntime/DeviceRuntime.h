#pragma once

#include "KorvelDeviceRuntime/ActiveTargetState.h"
#include "KorvelDeviceRuntime/AdoptedDeviceIdentity.h"
#include "KorvelDeviceRuntime/AdoptionCandidate.h"
#include "KorvelDeviceRuntime/AdoptionDeviceReference.h"
#include "KorvelDeviceRuntime/ButtonReportingWriteOrigin.h"
#include "KorvelDeviceRuntime/DeviceInventoryEvents.h"
#include "KorvelDeviceRuntime/DeviceMutationEpoch.h"
#include "KorvelDeviceRuntime/DeviceOperationContext.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelDeviceRuntime/DiscoveryProbeContext.h"
#include "KorvelDeviceRuntime/HIDFeatureOperationContext.h"
#include "KorvelDeviceRuntime/HIDReportGate.h"
#include "KorvelDeviceRuntime/KnownDevice.h"
#include "KorvelDeviceRuntime/PairedNameRequest.h"
#include "KorvelDeviceRuntime/ReceiverFeatureRecoverySignature.h"
#include "KorvelDeviceRuntime/ReceiverInventory.h"
#include "KorvelDeviceRuntime/ReceiverSlotSnapshot.h"
#include "KorvelDeviceRuntime/ReceiverTargetIdentityRequest.h"
#include "KorvelDeviceRuntime/RefreshBackoff.h"
#include "KorvelDeviceRuntime/RuntimeDiagnostics.h"
#include "KorvelDeviceRuntime/TargetProbeResult.h"
#include "KorvelDeviceRuntime/TargetSessionIdentity.h"
#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"
#include "KorvelServices/ButtonControlEvent.h"
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/CPIManager.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/ProfileInfo.h"
#include "KorvelServices/ProfilePersistence.h"
#include "KorvelServices/WheelModeSetting.h"
#include "concurrency/Actor.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"
#include "features/ButtonReportingRollback.h"
#include "features/DeviceSnapshot.h"
#include "features/FeatureDiscoveryDiagnostics.h"
#include "features/ReceiverSlotInventoryResult.h"
#include "features/ReceiverSlotProbeResult.h"
#include "hid/HIDDeviceHandle.h"
#include "hid/HIDDeviceProperties.h"
#include "hid/HIDDeviceRef.h"
#include "hid/HIDManager.h"
#include "hidpp/BatteryStatus.h"
#include "hidpp/BoltPairing.h"
#include "hidpp/DeviceDescriptor.h"
#include "hidpp/SmartShiftState.h"
#include "platform/hid/HIDAccessChecking.h"
#include "platform/identity/UUID.h"
#include "platform/identity/UUIDGenerating.h"
#include "platform/log/Logger.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace korvel {

// The one owner of all device state: the HID manager, the adopted target and how it is reached,
// the inventory, the telemetry, the stored device profiles, the gates and the event streams.
//
// An actor on a strand of the runtime's io_context: the interface methods hop onto it, so calls
// interleave only at co_await points. The other operations below are the runtime's own steps:
// they run on that strand only, called from runtime code already there. The two epoch mirrors and
// the gates are the only state used off the strand.
class DeviceRuntime final : public DeviceRuntimeControlling,
                            public TerminationButtonRestoring,
                            public std::enable_shared_from_this<DeviceRuntime> {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Every pointer is required.
    struct Collaborators {
        std::shared_ptr<HIDManager> hidManager; // not started; stopMonitoring stops it
        std::shared_ptr<HIDAccessChecking> accessChecker;
        // Profiles are loaded from it at creation; a failed load leaves the list empty.
        std::shared_ptr<ProfilePersistence> profilePersistence;
        std::shared_ptr<Clock> continuousClock; // keeps counting through system sleep
        std::shared_ptr<Clock> suspendingClock;
        WallClock wallClock = [] { return std::chrono::system_clock::now(); }; // diagnostic sample times
        std::shared_ptr<UUIDGenerating> uuids;                                 // subscriber and task keys
        Logger logger{"com.velkarin.korvel", "DeviceRuntime"};
        // Where the calls that block for up to seconds run (the HID manager's start, restart and
        // stop, the profile file's saves), one at a time in the order they were asked for. The
        // program gives it a thread of its own: on the runtime's executor they would hold a thread
        // that request time-outs and every other runtime call wait for.
        asio::any_io_executor blockingExecutor;
    };

    // Does nothing by itself afterwards: no matching, no task, no stream.
    static std::shared_ptr<DeviceRuntime> make(const asio::any_io_executor& executor, Collaborators collaborators);

    DeviceRuntime(const DeviceRuntime&) = delete;
    DeviceRuntime& operator=(const DeviceRuntime&) = delete;

    const SerialExecutor& executor() const { return strand_; }

    // DeviceRuntimeControlling, in its order.
    asio::awaitable<void> startMonitoring() override;
    asio::awaitable<void> stopMonitoring() override;
    asio::awaitable<AsyncStream<ButtonControlEvent>> buttonControlEvents() override;
    asio::awaitable<void> requestManualRediscovery(UUID id) override;
    asio::awaitable<void> rescanConnectedReceivers() override;
    asio::awaitable<void> cancelManualRediscovery(UUID id) override;
    asio::awaitable<DeviceListResult> deviceInventorySnapshot() override;
    asio::awaitable<DeviceSnapshotResult> telemetrySnapshot() override;
    asio::awaitable<void> refreshTelemetryNow() override;
    asio::awaitable<AsyncStream<int64_t>> capabilityHydrationEvents() override;
    asio::awaitable<AsyncStream<int64_t>> deviceInventoryEvents() override;
    asio::awaitable<void> waitForCapabilityHydration() override;
    asio::awaitable<DPIResult> dpiState() override;
    asio::awaitable<PollingRateResult> pollingRateState() override;
    asio::awaitable<WheelModeResult> wheelState() override;
    asio::awaitable<BatteryResult> batteryState() override;
    asio::awaitable<std::vector<ButtonInfo>> buttonMappingsSnapshot() override;
    asio::awaitable<std::vector<ProfileInfo>> runtimeProfiles() override;
    asio::awaitable<void> setDPI(int64_t dpi) override;
    asio::awaitable<void> setDPI(int64_t dpi, std::string targetID, int64_t sessionGeneration) override;
    asio::awaitable<void> setPollingRate(int64_t hz) override;
    asio::awaitable<void> setPollingRate(int64_t hz, std::string targetID, int64_t sessionGeneration) override;
    asio::awaitable<void> setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) override;
    asio::awaitable<void> setButtonRemap(int64_t controlID, std::optional<int64_t> target, bool diverted) override;
    asio::awaitable<void> setButtonReporting(int64_t controlID, std::optional<int64_t> target) override;
    asio::awaitable<void> restoreButtonDefault(int64_t controlID) override;
    asio::awaitable<void> selectTarget(std::string id) override;
    asio::awaitable<void> openReceiverPairing(uint8_t timeoutSeconds) override;
    asio::awaitable<void> closeReceiverPairing() override;
    asio::awaitable<void> unpairReceiverDevice(uint8_t slot) override;
    asio::awaitable<void> applyProfile(DeviceProfile profile) override;
    asio::awaitable<void> switchProfile(std::string name) override;
    asio::awaitable<WakeRecoveryResult> recoverAfterSystemWake() override;

    // TerminationButtonRestoring: refuses the application's button writes from the first moment on,
    // then writes every diverted control back to normal reporting under the mutation gate. Failures
    // are logged; a cancellation ends it silently.
    asio::awaitable<void> restoreDivertedButtonsForTermination() override;
    std::vector<DivertedControls> divertedControls() const override;

    // The device-list entry of the adopted target; none while a receiver slot's product id is unknown.
    std::optional<DeviceInfo> currentDeviceInfo() const;

    // Gates (DeviceRuntimeGates.cpp).

    // Wraps an opened handle so that its exchanges take the report gate of `transportID` (the
    // transport's "hid:" identity), made on first use; without a key, the shared unscoped gate.
    std::shared_ptr<HIDDeviceHandle> makeGatedHandle(std::shared_ptr<HIDDeviceHandle> base,
                                                     const std::optional<std::string>& transportID);
    // Runs `body` (returning an awaitable) under the device mutation gate. The wait for the gate
    // leaves the strand free; a cancelled task releases the gate again before the body runs.
    template <typename Body>
    auto withDeviceMutationGate(bool respectingCancellation, Body body) -> decltype(body()) {
        return HIDReportGate::withGate(deviceMutationGate_, respectingCancellation, std::move(body));
    }
    // Moves a counter by one and its mirror with it, in one step.
    void advanceDiscoveryGeneration();
    void advanceFeatureGeneration();

    // Operation contexts (DeviceRuntimeContexts.cpp).

    // Throws DeviceError::receiverNotFound without a device handle.
    DeviceOperationContext makeOperationContext() const;
    // Verifies a receiver slot's pairing (one register read), then looks the feature up. Throws
    // receiverNotFound, operationSuperseded or featureNotFound(featureID).
    asio::awaitable<HIDFeatureOperationContext> makeFeatureOperationContext(uint16_t featureID);
    // The same from a context the caller took earlier.
    asio::awaitable<HIDFeatureOperationContext> featureOperationContext(uint16_t featureID,
                                                                        DeviceOperationContext context);
    // No verification and no wait: none without a handle or without the feature.
    std::optional<HIDFeatureOperationContext> optionalFeatureOperationContext(uint16_t featureID) const;
    // Any thread: only the context and its two mirrors are read.
    static void ensureOperationEpochsCurrent(const DeviceOperationContext& context);
    void ensureOperationContextCurrent(const DeviceOperationContext& context) const;
    asio::awaitable<DeviceOperationContext> verifyReceiverTargetIdentity(DeviceOperationContext context);

    // Diagnostics (DeviceRuntimeDiagnostics.cpp). Every stored sample sets the telemetry quality.

    void recordTelemetryDiagnostic(const DeviceSnapshot& snapshot, std::vector<std::string> partialFailures);
    void recordTelemetryFailureDiagnostic(const std::string& message, std::optional<std::string> errorClass);
    void recordFeatureDiscoveryDiagnostic(const FeatureDiscoveryDiagnostics& discovery);
    void appendTelemetryDiagnosticSample(TelemetryDiagnosticSample sample);
    void appendWakeRecoveryLifecycleEvent(WakeRecoveryLifecycleEvent event);
    // The Input Monitoring state is asked again on every call.
    std::string appendingInputMonitoringHint(const std::string& text) const;
    std::string receiverNoFeaturesMessage(uint16_t receiverProductID) const;
    std::string receiverNoResponseMessage(uint16_t receiverProductID) const;

    // Device graph and inventory events (DeviceRuntimeGraph.cpp). A write that changes the
    // receiver inventory publishes one inventory event.

    std::optional<std::string> activeGraphTargetID() const;
    void recordReceiverInventory(const std::string& transportRuntimeID, const std::string& receiverNodeID,
                                 const std::vector<ReceiverSlotSnapshot>& snapshots, bool isReceiverSlotListing,
                                 const std::optional<HIDDeviceRef>& transportDevice);
    void recordAdoptedTargetInventory(bool isReceiverTransport, const AdoptedDeviceIdentity& identity,
                                      uint8_t deviceIndex, const std::map<uint16_t, uint8_t>& features,
                                      bool featureSetIsAuthoritative, const HIDDeviceRef& transportDevice);
    // The active target's name as it told it, kept for its row in the list once another is active.
    void rememberActiveTargetName();
    // Empties the receiver inventory; publishes only when it held anything.
    void publishDeviceInventoryEvent();
    void finishDeviceInventoryEventStreams();

    // DPI (DeviceRuntimeDPI.cpp).

    static const Logger& dpiLogger();
    // Capability load: the sensor's DPI list and the clamp built from it. Never fails; a failure
    // is logged and changes nothing.
    asio::awaitable<void> loadDPICapabilities();
    // Under the device mutation gate: refuses another target or an ended session, then writes.
    asio::awaitable<void> setDPIForTarget(int64_t dpi, std::string targetID, int64_t sessionGeneration);
    // Under the device mutation gate: clamp, read, write, read back; undone when anything after the
    // request may have reached the device fails. Without a context, one is taken from the runtime.
    asio::awaitable<void> performSetDPI(int64_t dpi, std::optional<DeviceOperationContext> context);
    // The current DPI of a sensor; transport errors pass unchanged, a bad reply is unexpectedResponse.
    asio::awaitable<int64_t> readCurrentDPI(DeviceOperationContext context, uint8_t featureIndex,
                                            uint8_t sensorIndex = 0);

    // Polling rate (DeviceRuntimePolling.cpp). The rate feature is the one whose list was read,
    // else 0x8061, else 0x8060; a supported-rate mask is only ever applied to its own feature.

    static const Logger& pollingLogger();
    // Capability load under the device mutation gate: the 0x8061 list, else the 0x8060 one. Never
    // fails; a failure is logged and changes nothing.
    asio::awaitable<void> loadPollingRateCapabilities();
    // True when a list was stored or the task was found cancelled.
    asio::awaitable<bool> readExtendedPollingRateList(HIDFeatureOperationContext context);
    asio::awaitable<void> readPollingRateList(HIDFeatureOperationContext context);
    // Under the device mutation gate: refuses another target or an ended session, then writes.
    asio::awaitable<void> setPollingRateForTarget(int64_t hz, std::string targetID, int64_t sessionGeneration);
    // Under the device mutation gate: validate, read, host mode, write, read back; the rate and the
    // onboard mode are restored when anything after that fails.
    asio::awaitable<void> performSetPollingRate(int64_t hz, std::optional<DeviceOperationContext> context);
    // Transport errors pass unchanged, a bad reply is unexpectedResponse.
    asio::awaitable<int64_t> readCurrentPollingRate(DeviceOperationContext context);
    // No I/O: featureNotFound(0x8060) or settingRejected(2).
    static void validatePollingRateEncoding(int64_t hz, const DeviceOperationContext& context);
    // True when it switched the device from onboard to host mode.
    asio::awaitable<bool> ensureHostMode(DeviceOperationContext context);
    asio::awaitable<void> writeExtendedPollingRate(HIDReport request, DeviceOperationContext context);
    // Retries once with the feature-version 1 encoding after an error reply.
    asio::awaitable<void> writeStandardPollingRate(int64_t hz, HIDReport request, DeviceOperationContext context,
                                                   uint8_t featureIndex);
    // Plain sends, no context checks, so it completes after a superseded operation.
    asio::awaitable<void> rollbackPollingRate(int64_t previous, DeviceOperationContext context);
    asio::awaitable<void> restoreOnboardMode(DeviceOperationContext context);

    // Wheel (DeviceRuntimeWheel.cpp).

    static const Logger& wheelLogger();
    // Capability loads: never fail; a failure is logged and changes nothing.
    asio::awaitable<void> loadSmartShiftState();
    asio::awaitable<void> loadHiResWheelState();
    // Under the device mutation gate: read, write, read back; undone when anything after the
    // request may have reached the device fails.
    asio::awaitable<void> performSetWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold);
    // Checked before and after the exchange: cancellation and the context.
    asio::awaitable<SmartShiftState> readSmartShiftState(HIDFeatureOperationContext context);
    // No checks: every bad reply is DeviceError::unexpectedResponse.
    asio::awaitable<SmartShiftState> readSmartShiftStateForRollback(HIDFeatureOperationContext context);

    // Buttons (DeviceRuntimeButtons.cpp).

    static const Logger& buttonsLogger();
    // The whole control list (1 + 2 × count requests), checked after every reply; none when the
    // count is unusable or 0. Transport errors and HID++ 1.0 error replies are thrown.
    asio::awaitable<std::optional<std::vector<ButtonInfo>>> readButtonControlInfos(DeviceOperationContext context,
                                                                                   uint8_t featureIndex);
    // As above through the context's 0x1B04 index: featureNotFound, or unexpectedResponse for no
    // list. Does not store the list.
    asio::awaitable<std::vector<ButtonInfo>> readButtonControls(DeviceOperationContext context);
    // Reads one control's reporting; the reply is checked as current and as no HID++ 1.0 error
    // (thrown), not parsed.
    asio::awaitable<HIDReport> readControlReportingReply(DeviceOperationContext context, uint8_t featureIndex,
                                                         uint16_t controlID);
    // `controls` with the reporting of those listed in `controlIDs` read again (one request each),
    // checked after every reply; an unusable reply reads as normal reporting, as in the whole list.
    // Transport errors and HID++ 1.0 error replies are thrown.
    asio::awaitable<std::vector<ButtonInfo>> readControlReportings(DeviceOperationContext context, uint8_t featureIndex,
                                                                   std::vector<ButtonInfo> controls,
                                                                   std::vector<int64_t> controlIDs);
    // Capability load under the device mutation gate: reads and stores the control list. Never
    // fails; a failure is logged and leaves the list as it was.
    asio::awaitable<void> loadButtonCapabilities();
    asio::awaitable<void> readButtonMappings();
    // Under the device mutation gate: one control's reporting, written and read back. A list read
    // here because the cache was empty is stored only once the write is confirmed or undone.
    asio::awaitable<void> writeButtonReporting(int64_t controlID, std::optional<int64_t> target, bool diverted,
                                               ButtonReportingWriteOrigin origin);
    // No I/O: settingRejected(2) for a control not in `controls`, or a target that is not one of its
    // compatible controls.
    static void validateRemapTarget(int64_t controlID, std::optional<int64_t> target,
                                    const std::vector<ButtonInfo>& controls);
    // The control's reporting as `controls` holds it; the control must be listed.
    static ButtonReportingRollback currentReportingRollback(int64_t controlID, const std::vector<ButtonInfo>& controls);
    // Reads the control's reporting back and stores `controls` with it when it is as requested;
    // otherwise, with `rollbackOnFailure`, writes `rollback` back and confirms it (storing `controls`
    // as they were), and throws the first error or rollbackFailed.
    asio::awaitable<void> verifyButtonReporting(int64_t controlID, std::optional<int64_t> target, bool diverted,
                                                std::vector<ButtonInfo> controls, ButtonReportingRollback rollback,
                                                HIDFeatureOperationContext context, bool rollbackOnFailure);
    // Under the device mutation gate: a fresh list, then each diverted control in list order; then
    // the controls still diverted on targets that were active earlier in this run.
    asio::awaitable<void> performRestoreDivertedButtons();
    // Stores `controls` as the cache of the context's target and remembers which are diverted there.
    void storeButtonMappings(const DeviceOperationContext& context, std::vector<ButtonInfo> controls);
    // Puts back the controls remembered as diverted on every target but `active` (its transport's
    // identity and device index), each through the transport as it is now reachable.
    asio::awaitable<void> restoreDivertedControlsOfOtherTargets(std::optional<std::pair<std::string, uint8_t>> active);

    // Telemetry (DeviceRuntimeTelemetry.cpp).

    // Forgets the live values; with capabilities also the lists, the button controls, every
    // context taken before (the feature generation moves) and the count of the receiver feature
    // recovery.
    void clearTelemetryState(bool includingCapabilities);
    // (Re)starts the loop that refreshes once per back-off interval, the first time one interval
    // from now. The loop holds the runtime weakly.
    void startPeriodicRefresh();
    void cancelPeriodicRefresh();
    // One refresh: the permission, the receiver feature recovery, the read, the stability filter
    // and the back-off. Never fails; a result of a target that changed meanwhile is dropped, and a
    // cancelled refresh records nothing.
    asio::awaitable<void> refreshTelemetry();
    // The refresh once the adoption has loaded the DPI list: the core stage's readings stand as read
    // when each value is in and the list accepts the DPI, since the list is all that would change.
    asio::awaitable<void> refreshTelemetryWithDPIList();
    // Stores a snapshot through the stability filter; the texts of what was not read or accepted.
    std::vector<std::string> mergeTelemetryRefresh(const DeviceSnapshot& snapshot);
    // The battery percentage to store after a reading.
    static std::optional<int64_t> filterBatteryReading(std::optional<int64_t> previous, std::optional<int64_t> reading,
                                                       std::optional<BatteryStatus> status);
    void recordTelemetrySuccess();
    void recordTelemetryFailure(const std::exception_ptr& error);

    // Receiver feature recovery (DeviceRuntimeFeatureRecovery.cpp).

    static constexpr const char* receiverFeatureRecoveryIncompleteMessage =
        "Device capability recovery is incomplete. Retry refresh after the mouse wakes.";
    // Probes a receiver-backed target's whole feature table again while it is incomplete; true when
    // this call completed it. Never fails.
    asio::awaitable<bool> recoverReceiverFeaturesIfNeeded();
    // Whether the cached feature table lacks what the device should have; changes nothing.
    bool receiverFeatureRecoveryNeeded(const std::optional<std::set<uint16_t>>& knownFeatures) const;

    // Probe and identity (DeviceRuntimeProbe.cpp). Nothing here throws: a failed probe gives no
    // features, a failed read no record.

    static const Logger& bluetoothLogger();
    static const Logger& discoveryLogger();
    // Whether a newly connected device is opened for HID++ at all: every known receiver; a
    // Bluetooth HID++ mouse only with Input Monitoring (else the reason goes into runtimeError
    // while nothing is connected).
    bool shouldProbeHIDPP(uint16_t productID, const HIDDeviceProperties& device);
    // The index a direct mouse answers under, 0xFF then 0x01: a bluetooth result with none or one.
    asio::awaitable<TargetProbeResult> probeBluetoothTarget(std::shared_ptr<HIDDeviceHandle> handle);
    static std::string bluetoothNoAnswerMessage(uint16_t productID);
    // The feature table of one index (`productID` only for the logs). Exhaustive: 2.0 s per
    // request and the whole feature set; else 1.0 s and the descriptor's known features, if any.
    // `answeredLookups`: root lookups this run has just read (a slot's probe), not sent again.
    asio::awaitable<DeviceFeatureProbeResult> probeDevice(std::shared_ptr<HIDDeviceHandle> handle, uint16_t productID,
                                                          uint8_t deviceIndex,
                                                          std::optional<DeviceDescriptor> descriptor, bool exhaustive,
                                                          std::map<uint16_t, HIDReport> answeredLookups = {});
    DeviceFeatureProbeResult evaluateProbeResult(const FeatureDiscoveryResult& result, uint16_t productID,
                                                 uint8_t deviceIndex);
    void logDiscoveryFailure(uint16_t productID, const std::string& reason) const;
    // A receiver slot as a candidate: the slot's pairing record merged into the known pairings;
    // the mouse's own product id and name are learnt later from 0x0005.
    asio::awaitable<AdoptedDeviceIdentity> resolveReceiverTargetIdentity(ReceiverTargetIdentityRequest request);
    // Trimmed; none when blank or, with `rejectReceiverNames`, a receiver's name.
    static std::optional<std::string> normalizedTargetName(const std::string& name, bool rejectReceiverNames);
    // The adopted target a 0x0005 name read is for; none without 0x0005, a handle or a connection.
    std::optional<PairedNameRequest> pairedNameResolutionRequest(int64_t generation) const;
    // False for a cancelled caller, a moved discovery generation or another target.
    asio::awaitable<bool> isPairedNameRequestCurrent(PairedNameRequest request) const;
    asio::awaitable<void> applyResolvedPairedName(std::string name, PairedNameRequest request);
    // A receiver target's product id and descriptor from the device table's entry for its name.
    void resolveReceiverTargetFromDeviceName(const std::string& name);

    // Receiver slots and target candidates (DeviceRuntimeReceiverSlots.cpp).

    static const Logger& targetSelectionLogger();
    // A receiver's six slots from its pairing inventory and root probes of the slots that may hold
    // a mouse; for any other device the Bluetooth index probe.
    asio::awaitable<TargetProbeResult> probeReceiverSlots(std::shared_ptr<HIDDeviceHandle> handle, uint16_t productID,
                                                          bool isReceiver, HIDDeviceRef device, int64_t generation);
    static std::vector<ReceiverSlotSnapshot>
    buildReceiverSlotSnapshots(int64_t generation, const std::string& transportRuntimeID, uint16_t productID,
                               const std::vector<uint8_t>& liveSlots, const std::vector<ReceiverPairingInfo>& pairings,
                               const std::set<uint8_t>& unavailableSlots);
    // The slots to root-probe: all six unless a record names a slot, then all but the disconnected.
    static std::vector<uint8_t> pairedSlotNumbers(const std::vector<ReceiverPairingInfo>& pairings,
                                                  const std::set<uint8_t>& disconnectedSlots);
    static std::set<uint8_t> unavailableSlots(const std::set<uint8_t>& disconnectedSlots,
                                              const std::map<uint8_t, ReceiverSlotProbeResult>& probeResults);
    // The candidate indexes: the live slots, else the paired ones; never an unknown or empty slot.
    static std::vector<uint8_t> preferredSlotSnapshots(const TargetProbeResult& result);
    static std::optional<std::vector<ReceiverPairingInfo>> pairings(const TargetProbeResult& result);
    // Every slot the receiver listed is empty.
    static bool listsNothingPaired(const TargetProbeResult& result);
    static bool slotSnapshotsAreCurrent(const TargetProbeResult& result, int64_t generation,
                                        const std::string& transportRuntimeID, uint16_t transportProductID);
    // Installs a receiver as the transport without an adopted target, so that its pairings can be
    // shown and managed. False, with nothing changed, while a target is connected.
    bool adoptIdleReceiver(uint16_t productID, const std::optional<std::string>& name, const TargetProbeResult& result,
                           std::shared_ptr<HIDDeviceHandle> handle, std::optional<HIDDeviceRef> device);
    // Right before a receiver target is committed: the slot still holds the same mouse.
    asio::awaitable<bool> readReceiverSlotState(AdoptionCandidate candidate, ReceiverSlotSnapshot snapshot,
                                                std::shared_ptr<HIDDeviceHandle> handle, int64_t generation);
    // Both serials present and non-empty, same slot, same wireless product id, serials equal exactly.
    static bool isSamePairedDevice(const ReceiverPairingInfo& pairing, const ReceiverPairingInfo& other);

    // Monitoring (DeviceRuntimeMonitoring.cpp).

    // One discovery run of one HID device and the task that runs it.
    struct DeviceDiscoveryTaskRecord {
        UUID id; // the run's DiscoveryProbeContext::discoveryID
        Task<void> task;
    };
    // One match per receiver product id, in the set's order.
    static std::vector<HIDManager::DeviceMatch> makeReceiverDeviceMatches(const std::set<uint16_t>& productIDs);
    // Logitech mice over Bluetooth Low Energy that expose the HID++ collection.
    static HIDManager::DeviceMatch bluetoothHIDPPDeviceMatch();
    // Starts the consumer of connection events unless the HID manager already has a subscriber.
    void startConnectionEventConsumer(bool replayPendingEvents);
    // While held, the consumer takes no event: arrivals that a restarting HID manager reports wait
    // until the restart's own offers went out. Released on the next turn of the strand at the latest.
    void holdConnectionEvents();
    void releaseConnectionEvents();
    // What the consumer waits for before it takes the next event; none while nothing holds it.
    std::optional<Task<void>> connectionEventHold() const { return connectionEventHold_; }
    // The arrival handler: lists the device, and unless it is a duplicate or refused, opens it and
    // starts its discovery run. Never suspends, never fails.
    void handleDeviceConnected(int64_t productID, const std::optional<std::string>& name, const HIDDeviceRef& device,
                               bool reprobeActiveDevice, bool allowsReplacingConnectedTarget,
                               const std::optional<std::string>& preferredTransportIdentity);
    // The body of one discovery task; ends its own record on every path.
    asio::awaitable<void> runDeviceDiscovery(uint16_t productID, std::optional<std::string> name,
                                             std::shared_ptr<HIDDeviceHandle> handle, bool isReceiver,
                                             HIDDeviceRef deviceRef, DiscoveryProbeContext context);
    // Removes the record and the probing entry of the device only while the record is this run's.
    void finishDiscoveryTask(const HIDDeviceRef& deviceRef, const UUID& discoveryID);

    // Adoption (DeviceRuntimeAdoption.cpp).

    // What a committed adoption installs.
    struct AdoptionCommit {
        std::shared_ptr<HIDDeviceHandle> handle;
        HIDDeviceRef device;
        AdoptedDeviceIdentity identity;
        uint8_t deviceIndex = 0;
        std::map<uint16_t, uint8_t> features;
        bool featureSetIsAuthoritative = false;
        bool closesPreviousHandle = true;
    };
    // The adoption step of a discovery run, after its probe: compares the candidates, confirms the
    // best, then commits it, keeps the adopted target, or reports that there is none. Ends the run.
    asio::awaitable<void> adoptProbedTarget(std::shared_ptr<HIDDeviceHandle> handle, uint16_t productID,
                                            std::optional<std::string> name, bool isReceiver, HIDDeviceRef device,
                                            DiscoveryProbeContext context, TargetProbeResult result);
    static int64_t adoptionScore(const std::map<uint16_t, uint8_t>& features);
    // True when `candidate` beats `best` as a run's best candidate.
    static bool isBetterCandidate(const AdoptionCandidate& candidate, const AdoptionCandidate& best);
    bool shouldReplaceAdoptedTarget(const std::map<uint16_t, uint8_t>& candidateFeatures,
                                    const std::optional<std::string>& transportIdentity,
                                    const std::optional<std::string>& preferredTransportIdentity) const;
    // Installs the target without suspending; returns the hydration generation to start.
    int64_t commitAdoption(const AdoptionCommit& commit);
    void commitTargetSessionIdentity(const TargetSessionIdentity& identity);
    // Ends the committed target session, if any: the session generation moves once.
    void invalidateTargetSession();

    // Receiver target selection (DeviceRuntimeTargetSelection.cpp). Another slot of a receiver
    // becomes the active target, under the device mutation gate; until the commit nothing of the
    // active target changes.

    // The receiver that holds the slot to select: the active transport, or one opened for this
    // selection (its handle is the selection's to close on failure).
    struct ReceiverTargetTransport {
        std::shared_ptr<HIDDeviceHandle> handle;
        AdoptionDeviceReference deviceRef;
        uint16_t productID = 0;
        std::optional<std::string> name;
        std::vector<ReceiverPairingInfo> knownPairings;
        bool isActive = false;
    };
    // The selection's picture of the active target when it started (the baseline), and where the
    // slot is reached.
    struct PreparedReceiverTargetSelection {
        uint8_t targetSlot = 0;
        int64_t selectionGeneration = 0;
        std::shared_ptr<HIDDeviceHandle> baselineHandle;
        std::optional<HIDDeviceRef> baselineDeviceRef;
        std::optional<std::string> baselineTransportIdentity;
        uint16_t baselineTransportPID = 0;
        ReceiverTargetTransport transport;
        std::vector<ReceiverPairingInfo> knownPairings;
        std::string transportIdentity;
    };
    // The product and location parts of a node id.
    struct TargetIDParts {
        std::string productPart;
        std::string locationPart;
        bool operator==(const TargetIDParts&) const = default;
    };
    // The core hydration stage a committed selection hands over to its own task.
    struct SelectedTargetHydration {
        int64_t discoveryGeneration = 0;
        AdoptionDeviceReference device;
        int64_t hydrationGeneration = 0;
    };
    static asio::awaitable<void> selectTargetOnRuntime(std::shared_ptr<DeviceRuntime> self, std::string id);
    // The mutation gate, cancellation respected: a caller cancelled while waiting gets the
    // cancellation error and the body never runs.
    static asio::awaitable<SelectedTargetHydration>
    withGateForSelectTarget(std::shared_ptr<DeviceRuntime> self,
                            std::function<asio::awaitable<SelectedTargetHydration>()> body);
    // The whole selection up to the commit; returns the hydration the caller starts after the gate.
    asio::awaitable<SelectedTargetHydration> performSelectTarget(std::string id);
    asio::awaitable<PreparedReceiverTargetSelection> makePreparedTargetSelection(std::string id);
    // No wait: the active transport when the id's paired identity is its slot's, else the
    // inventory's receiver for the node, opened behind its report gate.
    ReceiverTargetTransport prepareReceiverTargetSelection(const std::string& id, uint8_t slot);
    // A newly opened receiver: probes its slots, checks the slot and records its inventory. Closes
    // the transport's handle on every failure.
    asio::awaitable<void> transportSelectionIdentity(PreparedReceiverTargetSelection& prepared);
    // Throws operationSuperseded when the task was cancelled or the active target moved away from
    // the baseline, closing the transport's handle unless it is the active one.
    asio::awaitable<void> ensureTargetSelectionBaseline(const PreparedReceiverTargetSelection& prepared);
    bool targetSelectionBaselineHolds(const PreparedReceiverTargetSelection& prepared) const;
    // Runs the core hydration stage of a selected target, then puts the controls still diverted on
    // the targets left behind back to normal; holds the runtime only while it runs.
    static asio::awaitable<void> runSelectedTargetHydration(std::weak_ptr<DeviceRuntime> weakSelf,
                                                            SelectedTargetHydration hydration);
    // Under the device mutation gate, while the selected target is still the active one.
    asio::awaitable<void> restoreDeselectedTargets(SelectedTargetHydration hydration);
    // Node ids: "target:" + product part + ":" + location part, split at the last ":".
    static std::optional<TargetIDParts> splitTargetID(const std::string& id);
    // 1 to 6 from "slot" + an unsigned decimal number; none otherwise.
    static std::optional<uint8_t> receiverTargetSlot(const std::string& id);
    static bool targetIDMatchesPairedIdentity(const std::string& id, const std::optional<std::string>& pairedIdentity);
    static bool targetIDMatchesResolvedIdentity(const std::string& id, uint8_t slot, uint16_t targetProductID,
                                                bool targetProductIDIsKnown,
                                                const std::optional<std::string>& pairedIdentity);
    // The slot's own product id, name and descriptor from its pairing record, when it tells more.
    static AdoptedDeviceIdentity refinedReceiverTargetIdentity(const AdoptedDeviceIdentity& identity);

    // Capability hydration (DeviceRuntimeHydration.cpp). A committed target's live values and
    // capabilities are read in two stages: the core stage (name, one telemetry read, then the
    // periodic refresh) inside the committing operation, and the optional stage (DPI list,
    // telemetry, rate lists, wheel, buttons) in a task of its own, whose completion is announced
    // to every subscriber. A stage stops silently at its next step once it is superseded.

    static const Logger& hydrationLogger();
    // Ends any hydration in progress and announces a new one, so that a waiter from now on waits
    // for it; returns its generation. The adoption commit calls it before it stores the target.
    int64_t prepareCapabilityHydration();
    // The core stage, in the caller's task, then the hand-over to the optional stage. Goes on only
    // while `discoveryGeneration` and the active device are the ones the target was committed
    // under; a superseded stage cancels its own announcement (`hydrationGeneration`) only.
    asio::awaitable<void> startCapabilityHydration(int64_t discoveryGeneration, AdoptionDeviceReference device,
                                                   int64_t hydrationGeneration);
    // Ends the announcement and starts the optional stage's task; called by the core stage, and
    // with `missingOnly` to read again only the capability lists still missing.
    void startOptionalCapabilityHydration(int64_t discoveryGeneration, bool missingOnly = false);
    // Tells every subscriber that the target's capabilities are as they should be now.
    void announceCapabilityHydrationCompleted();
    // Ends the announced or running hydration (the generation moves) and releases its waiters.
    void cancelCapabilityHydration();
    // Unbounded; a late subscriber gets the number of completed hydrations at once when above 0.
    AsyncStream<int64_t> makeCapabilityHydrationEventStream();
    void removeCapabilityHydrationContinuation(const UUID& id);
    // Ends every hydration event stream, then every device-inventory event stream.
    void finishCapabilityHydrationEventStreams();

    // Rediscovery (DeviceRuntimeRediscovery.cpp).

    // The body of a manual rediscovery, on the strand: once the adoption in flight has ended, an
    // adopted target still in place is kept as it is; otherwise reset, offer every present device
    // again (the previous transport first), wait for the outcome, then end the operation `id`.
    asio::awaitable<void> performManualRediscovery(UUID id);
    // Returns once no discovery and no capability hydration runs any more, or when `id` is no longer
    // the current rediscovery or the calling task is cancelled.
    asio::awaitable<void> waitForAdoptionInFlight(UUID id);
    // True when the adopted target is the same device in the same place: its HID device is still
    // matched and, behind a receiver, its slot answers with the same pairing. The receiver's other
    // slots are recorded as read; nothing else changes.
    asio::awaitable<bool> adoptedTargetStaysInPlace();
    // Offers every present receiver again, the adopted one included, without replacing the target.
    void rescanReceiversNow();
    // Only the holder of the current id cancels.
    void cancelManualRediscoveryNow(const UUID& id);
    // Returns once a target is connected and its own device's discovery has ended, or once every
    // task of `tasks` has ended, or when the waiting task is cancelled.
    asio::awaitable<void> waitForRediscoveryOutcome(std::vector<Task<void>> tasks);
    // Clears the operation while `id` is current; a cancelled caller abandons the discoveries first.
    asio::awaitable<void> finishManualRediscovery(UUID id);
    // Ends the target session, drops the adopted target and offers every still-matched device again.
    void handleDeviceDisconnected();
    // Drops the adopted target and everything derived from it; keeps the session, the inventories,
    // the gates, the profiles and the subscribers.
    void resetAdoptedDeviceState();
    // The first steps of every reset: running discoveries and the manual rediscovery abandoned, the
    // refresh and button-event tasks cancelled, the device handle closed and the device forgotten.
    void stopAdoptedTargetWork();
    // Every running discovery becomes stale and is cancelled.
    void cancelActiveRediscovery();
    // Cancels the task of every discovery record; the records stay.
    void cancelAllDiscoveryTasks();
    // No adopted target any more: its index, connection, features and identity are forgotten
    // (every context taken before is stale); the transport fields are the caller's.
    void forgetAdoptedTarget();

    // Profiles (DeviceRuntimeProfiles.cpp).

    // The ticket of one profile application: the active target's graph node id and the operation
    // context, both as they were when it was made.
    struct ProfileApplicationContext {
        std::string deviceIdentifier;
        DeviceOperationContext operation;
    };
    static const Logger& profilesLogger();
    // receiverNotFound without a handle; operationSuperseded when the receiver slot's pairing no
    // longer matches or the profile is not for the active target's graph node.
    asio::awaitable<ProfileApplicationContext> makeProfileApplicationContext(DeviceProfile profile);
    // Under the device mutation gate: checks, baselines, ApplyProfileUseCase, then the context once
    // more. Returns the context it used (the given one, else a new one).
    asio::awaitable<ProfileApplicationContext> performApplyProfile(DeviceProfile profile,
                                                                   std::optional<ProfileApplicationContext> context);
    // What an application writes to the controls: the profile's mappings of controls the mouse has,
    // then the diverted controls it does not map, back to normal; with the reporting to restore.
    struct ProfileButtonPlan {
        std::vector<SavedButtonMapping> mappings;
        std::vector<ButtonReportingRollback> baseline;
        // The control list as the baseline left it, when it was held before: the read-back then
        // reads only the written controls. None when the whole list was read.
        std::optional<std::vector<ButtonInfo>> heldControls;
    };
    // The baseline of the controls, stored as the cache. With a list held, only the reporting of the
    // controls the profile maps and of those held as diverted is read; else the whole list.
    asio::awaitable<ProfileButtonPlan> planProfileButtons(DeviceProfile profile, DeviceOperationContext context);
    // Logs each control once per target session.
    void logControlsNotOnMouse(const std::vector<int64_t>& controlIDs);
    // The use case's final step: reads the whole profile back and commits the readings.
    asio::awaitable<void> verifyAppliedProfile(DeviceProfile profile, DeviceOperationContext context, bool verifiesDPI,
                                               bool verifiesPollingRate,
                                               std::optional<std::vector<ButtonInfo>> heldControls);
    // The control list read (only the mapped controls' reporting into `heldControls` when given),
    // once every saved mapping matched it; else hidCommandFailed.
    asio::awaitable<std::vector<ButtonInfo>>
    verifyAppliedButtonMappings(DeviceProfile profile, DeviceOperationContext context,
                                std::optional<std::vector<ButtonInfo>> heldControls);
    // Throws unexpectedResponse for a control id listed twice.
    static std::map<int64_t, ButtonInfo> buttonInfoByControlID(const std::vector<ButtonInfo>& controls);
    // Under the device mutation gate: save the list with `name` active, apply, and on failure save the
    // old list again.
    asio::awaitable<void> performSwitchProfile(std::string name);

    // Reconnections (DeviceRuntimeReconnection.cpp). A mouse switched off and on, woken from deep
    // sleep or reset by a flat battery has forgotten its resolution, rate and diversions: the
    // receiver says so (0x41) and so may the mouse (0x1D4B). The target's slot coming back starts
    // a new session of the same target, whose readings and capabilities are read again, so that
    // the application applies its profile again.

    static constexpr uint16_t wirelessDeviceStatusFeatureID = 0x1D4B;
    // What the report task of the adopted transport listens for: the target's diverted buttons and
    // reconfiguration requests at its index, and a receiver's connection notifications of any slot.
    struct DeviceReportRoute {
        uint8_t deviceIndex = 0xFF;
        std::optional<uint8_t> controlsFeatureIndex;
        std::optional<uint8_t> wirelessStatusFeatureIndex;
        bool isReceiver = false;
    };
    struct DeviceLinkReport {
        enum class Kind { linkDown, linkUp, reconfigurationRequest };
        uint8_t deviceIndex = 0;
        Kind kind = Kind::linkUp;
        bool operator==(const DeviceLinkReport&) const = default;
    };
    static const Logger& reconnectionLogger();
    // A receiver's connection notification [0x10, slot, 0x41, protocol, info, pid LSB, pid MSB]
    // (info bit 6: link not established), or the target's 0x1D4B broadcast asking for
    // reconfiguration; none for any other report.
    static std::optional<DeviceLinkReport> parseDeviceLinkReport(std::span<const uint8_t> report,
                                                                 const DeviceReportRoute& route);
    // On the strand, from the report task: the active target's link going down shows it
    // disconnected and stops the refresh; its link coming back or its reconfiguration request (or
    // another slot's link, or any slot's while no target is connected) starts the work of
    // `recoverLinkedDevice` in a task of its own. Every link-up counts, seen link-down or not,
    // except the announcements the receiver sends while it answers Korvel's own arrival request;
    // a reconfiguration request that follows a recovery of the same power-on is the same event.
    void handleDeviceLinkReport(const DeviceLinkReport& report);
    // The slot that came back: the active target's is checked (same pairing); a target that never
    // showed its link down is checked for what a power cycle resets, and only a target that lost
    // it gets a new session; a new mouse there is adopted anew; an earlier target's leftover
    // diversions are put back; with no target connected the receiver is probed.
    asio::awaitable<void> recoverLinkedDevice(uint8_t slot);
    // Under the device mutation gate: reads the DPI, the report rate and the reporting of one
    // control the runtime holds diverted, and says whether all still read as the runtime knows
    // them. False when there is nothing known to compare or a read fails.
    asio::awaitable<bool> targetKeptItsSettings();
    // Its body: sets `kept` once every known value read back the same.
    asio::awaitable<void> compareKeptSettings(std::shared_ptr<std::optional<bool>> kept);
    // The same target in a new session, with everything learned about it kept: the application
    // applies its profile again. Missing capabilities are read, else completion is announced.
    void renewTargetSession(const char* reason);
    // Puts back what is still diverted on every target but `active`; failures are logged, and a
    // cancelled wait for the gate ends it.
    asio::awaitable<void> restoreOtherTargetsUnderGate(std::pair<std::string, uint8_t> active);
    // Starts the receiver's discovery again, the one in flight abandoned: a mouse that just came
    // back must not be missed by a probe that began while it was away.
    void reprobeActiveReceiver();
    // Whether the kept target lacks a capability list its features promise and the mouse has not
    // answered for (a dropped reply); an answer that it has none counts as complete.
    bool capabilitiesIncomplete() const;
    // Reads the missing capability lists again when they are due: at once after an adoption or a
    // link-up, then after 5 s, doubling up to 5 minutes. False when nothing was started.
    bool retryMissingCapabilitiesIfDue();
    // Asks the adopted receiver to report connections once per opened receiver, and again at each
    // pass until the receiver confirms; failures are logged.
    asio::awaitable<void> enableReceiverConnectionNotifications(std::shared_ptr<HIDDeviceHandle> handle,
                                                                HIDDeviceRef device);

    // Diverted-button events (DeviceRuntimeButtonEvents.cpp).

    // The control ids of a 0x1B04 diverted-buttons notification of this device and feature index,
    // in slot order without the empty slots; none for any other report.
    static std::optional<std::vector<int64_t>> parseDivertedButtonsReport(std::span<const uint8_t> report,
                                                                          uint8_t deviceIndex, uint8_t featureIndex);
    // Releases of the ids gone, then presses of the ids new, each in its list's order; no deduplication.
    static std::vector<ButtonControlEvent> buttonEventsForTransition(const std::vector<int64_t>& previous,
                                                                     const std::vector<int64_t>& current);
    // Replaces the task that turns the transport's notifications into button events and link
    // reports; no task runs when there is nothing to listen for (no 0x1B04, no 0x1D4B, no receiver).
    void startButtonEventTask(std::shared_ptr<HIDDeviceHandle> handle, uint8_t deviceIndex,
                              const std::map<uint16_t, uint8_t>& featureIndexCache);
    void cancelButtonEventTask();
    // Keeps the newest 64 undelivered events; a stream that ends drops its subscriber.
    AsyncStream<ButtonControlEvent> makeButtonEventStream();
    void broadcastButtonEvent(const ButtonControlEvent& event);
    void removeButtonEventContinuation(const UUID& id);
    void finishButtonEventStreams();

    // Receiver pairing (DeviceRuntimePairing.cpp). Each runs under the device mutation gate.

    static asio::awaitable<void> openReceiverPairingOnceDiscovered(std::shared_ptr<DeviceRuntime> self,
                                                                   uint8_t timeoutSeconds);
    // Returns once a receiver is in hand, or no discovery that could bring one is left.
    asio::awaitable<void> waitForReceiverDiscovery();
    asio::awaitable<void> performOpenReceiverPairing(uint8_t timeoutSeconds);
    asio::awaitable<void> performCloseReceiverPairing();
    asio::awaitable<void> performUnpairReceiverDevice(uint8_t slot);
    // Drops the slot's pairing records and inventory, and the active target when it was that slot.
    // False, with nothing changed, when the context is no longer current.
    bool applyReceiverUnpair(uint8_t slot, const DeviceOperationContext& context);
    // Unknown without I/O unless the context's receiver is still the active one.
    asio::awaitable<ReceiverSlotInventoryResult> readUnpairedSlotInventory(uint8_t slot,
                                                                           DeviceOperationContext context);

    // A receiver pairing in progress (DeviceRuntimePairingSession.cpp): a Unifying receiver's open
    // lock, or a Bolt receiver's discovery and then the pairing of the first device it finds
    // (DeviceRuntimeBoltPairing.cpp). It holds a lease of its own on the receiver and follows the
    // receiver's notifications in a task of its own, so no rediscovery, periodic pass or other
    // device's event that replaces the runtime's handle ends it or refuses its writes: it ends by
    // success, failure, time-out, Stop Pairing, or the receiver going away.
    struct ReceiverPairingSession {
        enum class Step { lockOpen, discovering, pairing };
        Step step = Step::lockOpen;
        int64_t generation = 0;
        std::shared_ptr<HIDDeviceHandle> handle;
        bool isBolt = false;
        // Bolt: the first discovery counter heard, and what its two parts said.
        std::optional<uint16_t> counter;
        std::optional<BoltPairing::DiscoveredDevice> found;
        bool hasAddress = false;
        bool hasName = false;
        // What the receiver was given as its time-out (0: its own default).
        uint8_t timeoutSeconds = 0;
        // Unifying: a device announced its connection while the lock was open.
        bool deviceAnnounced = false;
    };
    // A lease of the pairing's own on the context's receiver; its handle when none can be opened.
    std::shared_ptr<HIDDeviceHandle> openPairingLease(const DeviceOperationContext& context);
    void releasePairingLease(const std::shared_ptr<HIDDeviceHandle>& lease);
    // The open lock or discovery is followed from here on; `prompt` is what the user is told meanwhile.
    void beginReceiverPairingSession(ReceiverPairingSession session, HIDInputReportStream reports,
                                     std::optional<std::string> prompt);
    // Ends the session first, so that what the receiver answers to the stop is not taken for a failure.
    asio::awaitable<void> stopReceiverPairingSession();
    // Stops following the pairing; `failure` is kept for the application until the next one
    // starts. The session's lease, for the caller to release once its last request is sent.
    [[nodiscard]] std::shared_ptr<HIDDeviceHandle> endReceiverPairingSession(std::optional<std::string> failure);
    void cancelReceiverPairingTask();
    // The session ends on its own once the receiver's time-out and a margin have passed, stopped on
    // the receiver and shown as a failure, whatever the receiver reported or failed to.
    void armReceiverPairingDeadline(int64_t generation, uint8_t timeoutSeconds);
    static asio::awaitable<void> runReceiverPairingDeadline(std::weak_ptr<DeviceRuntime> weakSelf,
                                                            std::shared_ptr<Clock> clock, Duration after,
                                                            int64_t generation);
    asio::awaitable<void> endReceiverPairingAtDeadline(int64_t generation);
    // Quitting: a pairing still open on the receiver is stopped there; failures are logged.
    asio::awaitable<void> stopReceiverPairingForTermination();
    static asio::awaitable<void> runReceiverPairingSession(std::weak_ptr<DeviceRuntime> weakSelf,
                                                           HIDInputReportStream reports, int64_t generation);
    // False once the session has ended.
    asio::awaitable<bool> handleReceiverPairingReport(HIDReport report, int64_t generation);
    bool handleUnifyingLockReport(const HIDReport& report);
    asio::awaitable<bool> handleBoltPairingReport(HIDReport report, int64_t generation);
    asio::awaitable<bool> pairDiscoveredBoltDevice(int64_t generation);
    // The new device is adopted at once, as the target when no other mouse is connected. A
    // Unifying receiver does not say the slot with the lock's end.
    void adoptNewlyPairedDevice(std::optional<uint8_t> slot);

    // Known devices (DeviceRuntimeKnownDevices.cpp).

    std::optional<std::string> pairingSerial(uint8_t slot) const;
    std::optional<std::string> activeKnownDeviceID() const;
    // By product id, name and id, the active target's entry first.
    std::vector<KnownDevice> knownDeviceEntries() const;
    // Replaces the table and drops the inventory of devices no longer listed, without an event.
    void rebuildKnownDevices(const std::vector<KnownDevice::Listing>& devices);
    // After `slot` was unpaired on the receiver `transportRuntimeID` (every receiver when absent).
    void updateReceiverPairingInventory(uint8_t slot, const std::optional<std::string>& transportRuntimeID,
                                        const std::optional<std::string>& pairingSerial);

    // Wake recovery (DeviceRuntimeWakeRecovery.cpp).

    // What a wake recovery noted before its reset, for its events.
    struct WakeRecoveryBaseline {
        Instant start;          // on the continuous clock
        int64_t generation = 0; // the discovery generation the recovery moved to
        std::optional<uint16_t> previousTargetProductID;
        std::optional<uint16_t> previousReceiverProductID;
        std::optional<uint8_t> previousSlot;
        std::optional<std::string> transportIdentityHash;
    };
    static const Logger& wakeRecoveryLogger();
    // The body of recoverAfterSystemWake, on the strand: supersedes everything in flight, records
    // the started event, runs the hard reset and records how it ended. Throws the reset's error or
    // the cancellation error (a caller cancelled beforehand records nothing).
    asio::awaitable<WakeRecoveryResult> beginWakeRecovery();
    // Throws the whole HID side away, restarts the HID manager and offers every present device
    // again, `preferred` first, then waits until that discovery settled. Throws the first error of
    // its steps: the cancellation error, the restart's error, or operationSuperseded when the
    // connection-event consumer did not acknowledge the barrier.
    asio::awaitable<void> startHardHIDLifecycleReset(std::optional<std::string> preferred);
    // Builds, appends and logs the completed event (without `failure`) or the failed one.
    WakeRecoveryLifecycleEvent finishWakeRecovery(const WakeRecoveryBaseline& baseline, std::exception_ptr failure);
    // Forgets the active target; keeps the known devices, the inventory, the discovery tasks, the
    // profiles and the preferred transport.
    void resetTargetStateForWake();
    // The known receivers' product ids, ascending, each once.
    std::vector<uint16_t> matchedReceiverProductIDs() const;
    // None for no identity or an empty one.
    static std::optional<std::string> wakeTransportIdentityHash(const std::optional<std::string>& identity);
    // The event's log line: the parts whose fields are present, in their fixed order.
    static std::string wakeRecoveryEventText(const WakeRecoveryLifecycleEvent& event);
    // Waits for each task in turn; returns early once the waiting task is cancelled.
    static asio::awaitable<void> waitForDiscoveryTasks(std::vector<Task<void>> tasks);
    static void cancelDiscoveryTasks(const std::vector<Task<void>>& tasks);

private:
    friend struct DeviceRuntimeTestPeer;

    DeviceRuntime(const asio::any_io_executor& executor, Collaborators collaborators);

    // Runs `work` on the strand and returns its result to the caller's executor.
    template <typename Result>
    asio::awaitable<Result> onRuntime(std::function<Result(DeviceRuntime&)> work);

    // Sends a capability load's read; a failure is logged through `logFailure` with its reason and
    // gives none, so a load that cannot read leaves the state as it was.
    static asio::awaitable<std::optional<HIDReport>>
    sendLoadRequest(std::shared_ptr<HIDDeviceHandle> handle, HIDReport request,
                    std::function<void(const std::string&)> logFailure);
    // Runs a capability load under the device mutation gate. A cancelled wait ends it silently; any
    // other failure to start it is logged through `logNotStarted` with its reason.
    asio::awaitable<void> loadUnderMutationGate(std::function<asio::awaitable<void>()> body,
                                                std::function<void(const std::string&)> logNotStarted);

    // Ends monitoring in one turn; the HID manager's stop is left to the returned task.
    Task<void> stopNow();
    static asio::awaitable<std::optional<Task<void>>> startMonitoringOnRuntime(std::shared_ptr<DeviceRuntime> self);
    // Starts `work`, which may block, on the blocking lane and returns at once; the task ends with
    // the work. Asked from the strand, works run in the order they were asked for.
    Task<void> startBlocking(std::function<void()> work);
    static asio::awaitable<void> refreshTelemetryNowOnRuntime(std::shared_ptr<DeviceRuntime> self);
    static asio::awaitable<void> runPeriodicRefresh(std::weak_ptr<DeviceRuntime> weakSelf,
                                                    std::shared_ptr<Clock> clock);
    // What one recovery did: whether it completed the table, and whether it set its own text.
    struct ReceiverFeatureRecoveryOutcome {
        bool completed = false;
        bool setIncompleteMessage = false;
    };
    asio::awaitable<ReceiverFeatureRecoveryOutcome> recoverReceiverFeatures();
    struct TargetSession {
        std::string targetID;
        int64_t sessionGeneration = 0;
    };
    static asio::awaitable<void> setDPIOnRuntime(std::shared_ptr<DeviceRuntime> self, int64_t dpi,
                                                 std::optional<TargetSession> target);
    // Writes the previous DPI back and verifies it; always throws: `failure`, or rollbackFailed.
    asio::awaitable<void> rollbackDPI(DeviceOperationContext context, uint8_t featureIndex, int64_t previous,
                                      std::exception_ptr failure);
    static asio::awaitable<void> setPollingRateOnRuntime(std::shared_ptr<DeviceRuntime> self, int64_t hz,
                                                         std::optional<TargetSession> target);
    asio::awaitable<void> loadPollingRateListsUnderGate();
    asio::awaitable<bool> readPollingRateListWith(HIDFeatureOperationContext context, HIDReport request, bool extended);
    static asio::awaitable<void> setWheelModeOnRuntime(std::shared_ptr<DeviceRuntime> self, WheelModeSetting mode,
                                                       std::optional<int64_t> threshold);
    // Writes the baseline back and verifies it; always throws: `failure`, or rollbackFailed.
    asio::awaitable<void> rollbackWheelMode(HIDFeatureOperationContext context, SmartShiftState baseline,
                                            std::exception_ptr failure);
    static asio::awaitable<std::vector<ProfileInfo>> runtimeProfilesOnRuntime(std::shared_ptr<DeviceRuntime> self);
    static asio::awaitable<void> applyProfileOnRuntime(std::shared_ptr<DeviceRuntime> self, DeviceProfile profile);
    static asio::awaitable<void> switchProfileOnRuntime(std::shared_ptr<DeviceRuntime> self, std::string name);
    static asio::awaitable<void> writeButtonReportingOnRuntime(std::shared_ptr<DeviceRuntime> self, int64_t controlID,
                                                               std::optional<int64_t> target, bool diverted,
                                                               ButtonReportingWriteOrigin origin);
    static asio::awaitable<void> restoreDivertedButtonsOnRuntime(std::shared_ptr<DeviceRuntime> self);
    // Writes `rollback` back and reads it back; the reason when either fails, else none.
    static asio::awaitable<std::optional<std::string>> restoreButtonRollback(HIDFeatureOperationContext context,
                                                                             ButtonReportingRollback rollback);
    static asio::awaitable<void> runButtonEventLoop(std::weak_ptr<DeviceRuntime> weakSelf, HIDInputReportStream reports,
                                                    DeviceReportRoute route, uint64_t generation);
    static asio::awaitable<void> withPairingGate(std::shared_ptr<DeviceRuntime> self,
                                                 std::function<asio::awaitable<void>()> body);
    // The guards between the hydration steps, on the strand.
    asio::awaitable<bool> isCoreHydrationCurrent(int64_t discoveryGeneration, AdoptionDeviceReference device);
    asio::awaitable<bool> isOptionalHydrationCurrent(int64_t discoveryGeneration, int64_t generation) const;
    // What a waiter for the hydration waits for, read on the strand: the task and the generation.
    struct AwaitedCapabilityHydration {
        Task<void> task;
        int64_t generation = 0;
    };
    static asio::awaitable<std::optional<AwaitedCapabilityHydration>>
    awaitedCapabilityHydration(std::shared_ptr<DeviceRuntime> self);
    static asio::awaitable<int64_t> capabilityHydrationGenerationNow(std::shared_ptr<DeviceRuntime> self);
    static asio::awaitable<void> runOptionalCapabilityHydration(std::weak_ptr<DeviceRuntime> weakSelf,
                                                                int64_t discoveryGeneration, int64_t generation,
                                                                bool missingOnly);
    DeviceSnapshotResult telemetrySnapshotNow() const;
    DeviceListResult deviceInventorySnapshotNow() const;
    DeviceOperationContext::PresentTarget presentTarget() const;
    RuntimeDiagnostics::Subject diagnosticSubject() const;

    const SerialExecutor strand_;
    const SerialExecutor blockingLane_;
    const std::shared_ptr<HIDManager> hidManager_;
    const std::shared_ptr<HIDAccessChecking> accessChecker_;
    const std::shared_ptr<Clock> continuousClock_;
    const std::shared_ptr<Clock> suspendingClock_;
    const WallClock wallClock_;
    const std::shared_ptr<UUIDGenerating> uuids_;
    const Logger logger_;

    // The adopted target and how it is reached: identity, transport, pairing, device index and
    // feature cache.
    ActiveTargetState target_;
    std::shared_ptr<HIDDeviceHandle> deviceHandle_; // a GatedHIDDeviceHandle

    // Inventory.
    std::map<std::string, KnownDevice> knownDevicesByID_;
    ReceiverInventory receiverInventory_;
    std::shared_ptr<DeviceInventoryEvents> deviceInventoryEvents_;

    // HID access.
    const std::shared_ptr<HIDReportGate> unscopedHIDReportGate_ = HIDReportGate::make();
    std::map<std::string, std::shared_ptr<HIDReportGate>> hidReportGatesByTransportID_;

    // Features.
    int64_t featureGeneration_ = 0;
    const std::shared_ptr<DeviceMutationEpoch> featureMutationEpoch_ = DeviceMutationEpoch::make();
    uint16_t supportedPollingMask_ = 0;
    std::optional<uint16_t> supportedPollingFeatureID_; // the feature the mask was read from

    // Telemetry and capabilities.
    std::optional<int64_t> batteryPercent_;
    std::optional<BatteryStatus> batteryStatus_;
    std::optional<int64_t> currentDPI_;
    std::optional<int64_t> defaultDPI_;
    std::optional<int64_t> pollingRateHz_;
    std::optional<std::vector<int64_t>> dpiList_;
    std::shared_ptr<CPIManager> cpiManager_; // none without a non-empty DPI list
    std::optional<std::vector<int64_t>> pollingRateList_;
    std::optional<WheelModeSetting> wheelMode_;
    std::optional<int64_t> wheelModeThreshold_;
    std::optional<std::vector<WheelModeSetting>> wheelModeList_;
    std::optional<bool> hiResScrollEnabled_;
    std::optional<bool> scrollInverted_;
    std::optional<std::string> runtimeError_;
    std::vector<ButtonInfo> buttonMappings_; // in the device's order
    RuntimeDiagnostics diagnostics_;         // quality, samples, wake-recovery events
    // A target on which this run saw controls diverted, by its transport's identity and device
    // index: quitting hands them back even when another target has become the active one.
    struct DivertedTarget {
        HIDDeviceRef device;
        uint8_t deviceIndex = 0xFF;
        uint8_t featureIndex = 0;
        std::vector<uint16_t> controlIDs;
    };
    std::map<std::pair<std::string, uint8_t>, DivertedTarget> divertedTargets_;
    // A copy of divertedTargets_ for other threads, made after each change of it.
    void publishDivertedTargets();
    mutable std::mutex publishedDivertedMutex_;
    std::vector<DivertedControls> publishedDiverted_;

    // Reconnections: the recovery of a slot that came back, by slot; receivers asked to report
    // connections since they were opened.
    std::map<uint8_t, Task<void>> linkRecoveries_;
    std::set<std::string> receiversReportingConnections_;
    // While the receiver answers Korvel's own arrival request, its link-ups announce, not return.
    int ownArrivalRequests_ = 0;
    // When the target's last recovery from a link-up ended, on the continuous clock: the mouse's
    // own reconfiguration request that follows belongs to the same power-on.
    std::optional<Instant> lastLinkRecoveryAt_;

    // The feature table each receiver slot's mouse answered, by receiver and slot, with the pairing
    // it belongs to: a mouse keeps its table while it stays paired, so it is not probed again.
    struct PairedFeatureTable {
        ReceiverPairingInfo pairing;
        DeviceFeatureProbeResult probe;
    };
    std::map<std::pair<std::string, uint8_t>, PairedFeatureTable> pairedFeatureTables_;
    std::optional<DeviceFeatureProbeResult> knownFeatureTable(const std::string& transport, uint8_t slot,
                                                              const std::optional<ReceiverPairingInfo>& pairing) const;

    // Capability lists whose feature the mouse answered, even with nothing usable: not asked
    // again while the target stays. A lost reply is retried with back-off.
    std::set<uint16_t> capabilityAnswers_;
    Duration capabilityRetryDelay_ = std::chrono::seconds(5);
    std::optional<Instant> capabilityRetryNotBefore_;
    void resetCapabilityRetry();

    // Periodic refresh.
    std::optional<Task<void>> refreshTask_;
    RefreshBackoff backoff_;

    // Receiver feature recovery.
    std::optional<ReceiverFeatureRecoverySignature> lastReceiverFeatureRecoveryAttempt_;
    int64_t receiverFeatureRecoveryFailureCount_ = 0;
    std::optional<ReceiverFeatureRecoverySignature> receiverFeatureRecoveryInFlight_;
    std::optional<Instant> receiverFeatureRecoveryBackoffUntil_; // on the continuous clock

    // Profiles.
    std::shared_ptr<ProfilePersistence> profilePersistence_;
    std::vector<DeviceProfile> profiles_;
    std::optional<std::string> activeProfileName_;
    // The mapped controls a mouse lacks, already logged in the target session of that generation.
    int64_t missingControlsLogSession_ = 0;
    std::set<int64_t> loggedMissingControls_;

    // Capability hydration.
    // The announced hydration's placeholder, or the optional stage's task: what a waiter waits for.
    std::optional<Task<void>> capabilityHydrationTask_;
    int64_t capabilityHydrationGeneration_ = 0; // moves with every cancel
    std::optional<int64_t> capabilityHydrationPendingGeneration_;
    // Finishing it ends the placeholder; nothing is ever sent into it.
    std::optional<AsyncStream<std::monostate>::Continuation> capabilityHydrationPendingContinuation_;
    int64_t capabilityHydrationCompletionGeneration_ = 0;
    std::map<UUID, AsyncStream<int64_t>::Continuation> capabilityHydrationEventContinuations_;

    // A receiver's pairing in progress, and what the application is told of it.
    std::optional<ReceiverPairingSession> receiverPairing_;
    std::optional<Task<void>> receiverPairingTask_;
    std::optional<Task<void>> receiverPairingDeadline_;
    int64_t receiverPairingGeneration_ = 0;
    std::optional<std::string> receiverPairingPrompt_;
    std::optional<std::string> receiverPairingFailure_;

    // Diverted-button events.
    std::optional<Task<void>> buttonEventTask_;
    // Moves with every cancel: a report whose resumption was queued before the cancel reached the
    // task finds it moved.
    uint64_t buttonEventTaskGeneration_ = 0;
    std::map<UUID, AsyncStream<ButtonControlEvent>::Continuation> buttonEventContinuations_;

    // Monitoring: the consumer of connection events and the discovery run of each HID device.
    std::optional<Task<void>> connectionEventConsumerTask_;
    std::optional<Task<void>> connectionEventHold_; // ends once released
    std::optional<AsyncStream<std::monostate>::Continuation> connectionEventHoldRelease_;
    // Moves with every stop: a start that finds it moved after its HID manager start leaves it.
    int64_t monitoringStopCount_ = 0;
    std::unordered_set<HIDDeviceRef> probingDeviceRefs_;
    std::unordered_map<HIDDeviceRef, DeviceDiscoveryTaskRecord> discoveryTasks_;
    // The manual rediscovery now running, by its caller's id; only its holder clears it.
    std::optional<UUID> activeRediscoveryOperationID_;
    // The transport to prefer on an equal score when re-adopting after a system wake; survives the
    // reset of the adopted state.
    std::optional<std::string> wakeRecoveryPreferredTransportIdentity_;

    // Sessions and epochs.
    const std::shared_ptr<DeviceMutationEpoch> mutationEpoch_ = DeviceMutationEpoch::make();
    const std::shared_ptr<HIDReportGate> deviceMutationGate_ = HIDReportGate::make();
    int64_t discoveryGeneration_ = 0;
    int64_t targetSessionGeneration_ = 0;
    std::optional<TargetSessionIdentity> lastCommittedTargetIdentity_;
    // Set once the restore of diverted buttons for quitting has begun; device writes then refuse.
    bool terminationCleanupStarted_ = false;
};

} // namespace korvel

#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/DeviceListResult.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/ProfilesResult.h"
#include "KorvelServices/WheelModeSetting.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

class DeviceModel;
class DeviceRuntimeControlling;
class Logger;
class SettingsModel;
class UUIDGenerating;

// The main-thread side of the device runtime: starts and stops monitoring, refreshes the device
// list and the snapshot into the DeviceModel, switches targets, and drops every runtime result
// that a newer request or a change of device session has overtaken.
//
// Every operation runs on the main executor given at construction; its tasks hold the
// orchestrator weakly and copy the runtime reference. Observers hear of a field when an assignment
// changes it (task handles compare by identity); counter increments and callback assignments
// always notify.
class DeviceRuntimeOrchestrator final : public DeviceRuntimeOrchestrating,
                                        public std::enable_shared_from_this<DeviceRuntimeOrchestrator> {
public:
    using ProfileInfoProvider = std::function<ProfilesResult()>;
    using SleepFunction = std::function<asio::awaitable<void>(Duration)>;

    template <typename T>
    using TaskHandle = korvel::TaskHandle<T>;

    // The state a result must still find when it arrives.
    struct DeviceOperationContext {
        int64_t selectionGeneration = 0;
        int64_t deviceSessionEpoch = 0;
        std::optional<std::string> activeTargetID;
        bool isConnected = false;

        bool operator==(const DeviceOperationContext&) const = default;
    };

    // One DPI or report-rate write: the write generation it took.
    struct TelemetryWriteOperation {
        int64_t generation = 0;
        DeviceOperationContext context;
    };

    // One DPI or report-rate read: its read generation and the write generation it started under.
    struct TelemetryReadOperation {
        int64_t generation = 0;
        int64_t writeGeneration = 0;
        DeviceOperationContext context;
    };

    enum class Field {
        devices,
        deviceGraph,
        isMonitoringActive,
        isRefreshing,
        refreshFeedback,
        errorMessage,
        onSnapshotApplied,
        onCapabilitiesApplied,
        onProfileCapabilitiesChanged,
        monitoringTask,
        capabilityHydrationEventTask,
        deviceInventoryEventTask,
        refreshTask,
        capabilityRefreshTask,
        manualRefreshTask,
        refreshFeedbackResetTask,
        manualRefreshGeneration,
        deviceListGeneration,
        deviceListLifecycleGeneration,
        lastAcceptedDeviceListGeneration,
        lastAcceptedRuntimeSessionGeneration,
        selectionTask,
        selectionGeneration,
        wakeRecoveryTask,
        dpiReadGeneration,
        dpiWriteGeneration,
        pollingReadGeneration,
        pollingWriteGeneration,
        activeDPIWriteGeneration,
        activePollingWriteGeneration,
        deviceSessionEpoch,
        lastDeviceSessionSignature,
    };

    // `clock` must outlive the orchestrator; it times the refresh time-out, the feedback hold and the
    // logged durations, so it is the continuous clock outside tests. The session signature of the
    // present model is taken here. `uuids` makes the ids of manual rediscoveries.
    static std::shared_ptr<DeviceRuntimeOrchestrator>
    make(asio::any_io_executor mainExecutor, std::shared_ptr<DeviceRuntimeControlling> runtime,
         std::shared_ptr<DeviceModel> device, std::shared_ptr<SettingsModel> settings,
         ProfileInfoProvider profileInfoProvider, Duration manualRefreshTimeout, Clock& clock, SleepFunction sleep,
         std::shared_ptr<UUIDGenerating> uuids);

    DeviceRuntimeOrchestrator(const DeviceRuntimeOrchestrator&) = delete;
    DeviceRuntimeOrchestrator& operator=(const DeviceRuntimeOrchestrator&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }
    [[nodiscard]] Observation observeChanges(Callback observer) override {
        return std::make_shared<ChangeNotifier<Field>::Subscription>(
            observe([observer = std::move(observer)](Field) { observer(); }));
    }

    // Monitoring lifecycle. Each starts tasks and returns without waiting for them.
    void startMonitoring() override;
    void stopMonitoring() override;
    void restartPeriodicRefresh() override;
    // The model's runtime error, else the error message, whichever is first not blank once trimmed.
    std::optional<std::string> currentErrorText() const;

    void setOnSnapshotApplied(Callback callback) override;
    void setOnCapabilitiesApplied(Callback callback) override;
    void setOnProfileCapabilitiesChanged(Callback callback) override;

    // Device sessions and the currency of results.
    DeviceSessionSignature currentSessionSignature() const;
    void updateDeviceSessionEpoch() override;
    DeviceOperationContext currentOperationContext();
    TelemetryWriteOperation beginDPIWrite();
    TelemetryWriteOperation beginPollingWrite();
    bool isCurrentDPIWrite(const TelemetryWriteOperation& operation);
    bool isCurrentPollingWrite(const TelemetryWriteOperation& operation);
    void abandonDPIWrite(int64_t generation);
    void abandonPollingWrite(int64_t generation);
    // Nothing while a write of the same setting is in flight.
    std::optional<TelemetryReadOperation> beginDPIRead();
    std::optional<TelemetryReadOperation> beginPollingRead();
    bool isCurrentDPIRead(const TelemetryReadOperation& operation);
    bool isCurrentPollingRead(const TelemetryReadOperation& operation);
    // Records what it accepts.
    bool acceptsDeviceList(const DeviceListResult& result, int64_t generation);
    // A Bolt pairing that failed after its open had returned shows as that open's failure, once.
    void showReceiverPairingFailure(const std::optional<std::string>& failure);
    // Never fail; publish only what is still current when the runtime answers.
    asio::awaitable<void> refreshDeviceList();
    asio::awaitable<void> refreshRuntimeSnapshot(bool reprobe) override;

    // Target selection; never fails.
    asio::awaitable<DeviceTargetSelectionOutcome> selectTarget(std::string id) override;
    asio::awaitable<DeviceTargetSelectionOutcome> performTargetSelection(std::string id, int64_t generation);

    // Wheel, button, profile and receiver operations (DeviceRuntimeOrchestratorOperations.cpp).
    // None fails; each publishes only what is still current when the runtime answers.
    asio::awaitable<void> refreshWheelState();
    // The confirmed mode, or nothing when it was refused, failed, read back otherwise or superseded.
    asio::awaitable<std::optional<WheelModeSetting>> setWheelMode(WheelModeSetting mode,
                                                                  std::optional<int64_t> threshold) override;
    asio::awaitable<void> refreshButtonControls() override;
    asio::awaitable<void> refreshRuntimeProfiles();
    // Every capability of a newly hydrated, refreshed or recovered target, in a fixed order.
    asio::awaitable<void> refreshCapabilitiesAfterHydration();
    asio::awaitable<bool> setButtonRemap(int64_t controlID, std::optional<int64_t> targetCID, bool diverted) override;
    asio::awaitable<bool> restoreButtonDefault(int64_t controlID) override;
    // With a context, only while that device session is still the present one.
    asio::awaitable<bool> applyProfile(DeviceProfile profile, std::optional<ProfileApplyContext> context) override;
    asio::awaitable<bool> openReceiverPairing(uint8_t timeoutSeconds) override;
    asio::awaitable<bool> closeReceiverPairing() override;
    asio::awaitable<bool> unpairReceiverDevice(uint8_t slot) override;

    // Manual refresh (DeviceRuntimeOrchestratorManualRefresh.cpp). Never fails; a call made while
    // a refresh runs shares that refresh's result. A manual call drives the refresh feedback.
    asio::awaitable<DeviceRefreshResult> refresh(bool manual) override;

    // The periodic refresh's receiver step (DeviceRuntimeOrchestratorLoops.cpp).
    bool hasReceiverGraphNode() const;
    bool shouldRefreshReceiverTarget() const;
    // Whether the graph's active target node is there and connected.
    bool activeTargetNodeConnected() const;
    asio::awaitable<void> refreshReceiverTarget();

    // Wake recovery (DeviceRuntimeOrchestratorWakeRecovery.cpp). Returns when the recovery this
    // call started, or the one already running, has ended; never fails.
    asio::awaitable<void> handleSystemWake() override;

    const std::vector<DeviceInfo>& devices() const override { return devices_; }
    const std::optional<DeviceGraphResult>& deviceGraph() const override { return deviceGraph_; }
    bool isMonitoringActive() const override { return isMonitoringActive_; }
    bool isRefreshing() const override { return isRefreshing_; }
    DeviceRefreshFeedbackState refreshFeedback() const override { return refreshFeedback_; }
    const std::optional<std::string>& errorMessage() const override { return errorMessage_; }
    const Callback& onSnapshotApplied() const { return onSnapshotApplied_; }
    const Callback& onCapabilitiesApplied() const { return onCapabilitiesApplied_; }
    const Callback& onProfileCapabilitiesChanged() const { return onProfileCapabilitiesChanged_; }
    const std::shared_ptr<DeviceRuntimeControlling>& runtime() const override { return runtime_; }
    DeviceModel& device() const override { return *device_; }
    const std::shared_ptr<SettingsModel>& settings() const { return settings_; }
    const ProfileInfoProvider& profileInfoProvider() const { return profileInfoProvider_; }
    Duration manualRefreshTimeout() const { return manualRefreshTimeout_; }
    Clock& clock() const { return clock_; }
    const SleepFunction& sleep() const { return sleep_; }
    const std::optional<TaskHandle<void>>& monitoringTask() const { return monitoringTask_; }
    const std::optional<TaskHandle<void>>& capabilityHydrationEventTask() const {
        return capabilityHydrationEventTask_;
    }
    const std::optional<TaskHandle<void>>& deviceInventoryEventTask() const { return deviceInventoryEventTask_; }
    const std::optional<TaskHandle<void>>& refreshTask() const { return refreshTask_; }
    const std::optional<TaskHandle<void>>& capabilityRefreshTask() const { return capabilityRefreshTask_; }
    const std::optional<TaskHandle<DeviceRefreshResult>>& manualRefreshTask() const { return manualRefreshTask_; }
    const std::optional<TaskHandle<void>>& refreshFeedbackResetTask() const { return refreshFeedbackResetTask_; }
    int64_t manualRefreshGeneration() const { return manualRefreshGeneration_; }
    int64_t deviceListGeneration() const { return deviceListGeneration_; }
    int64_t deviceListLifecycleGeneration() const { return deviceListLifecycleGeneration_; }
    int64_t lastAcceptedDeviceListGeneration() const { return lastAcceptedDeviceListGeneration_; }
    const std::optional<int64_t>& lastAcceptedRuntimeSessionGeneration() const {
        return lastAcceptedRuntimeSessionGeneration_;
    }
    const std::optional<TaskHandle<DeviceTargetSelectionOutcome>>& selectionTask() const { return selectionTask_; }
    int64_t selectionGeneration() const { return selectionGeneration_; }
    const std::optional<TaskHandle<void>>& wakeRecoveryTask() const { return wakeRecoveryTask_; }
    int64_t dpiReadGeneration() const { return dpiReadGeneration_; }
    int64_t dpiWriteGeneration() const { return dpiWriteGeneration_; }
    int64_t pollingReadGeneration() const { return pollingReadGeneration_; }
    int64_t pollingWriteGeneration() const { return pollingWriteGeneration_; }
    const std::optional<int64_t>& activeDPIWriteGeneration() const { return activeDPIWriteGeneration_; }
    const std::optional<int64_t>& activePollingWriteGeneration() const { return activePollingWriteGeneration_; }
    int64_t deviceSessionEpoch() const override { return deviceSessionEpoch_; }
    const DeviceSessionSignature& lastDeviceSessionSignature() const { return lastDeviceSessionSignature_; }

    // Verified DPI and report-rate writes (DeviceRuntimeOrchestratorWrites.cpp).
    // Each returns the value the device confirmed; nothing when the request was refused, the write
    // failed or read back another value, or a newer write or another device session overtook it.
    asio::awaitable<std::optional<int64_t>> setDPI(int64_t dpi) override;
    asio::awaitable<std::optional<int64_t>> setPollingRate(int64_t hz) override;
    // The runtime's stored state into the model; nothing while a write of the same setting is in flight.
    asio::awaitable<void> readDPI() override;
    asio::awaitable<void> readPollingRate() override;
    // Waits for the runtime to give every diverted button back its default; never fails.
    asio::awaitable<void> restoreButtonsForTermination() override;

private:
    using Weak = std::weak_ptr<DeviceRuntimeOrchestrator>;

    // The log of every orchestrator file, and the text an error shows.
    static const Logger& log();
    static std::string errorText(const std::exception_ptr& error);

    DeviceRuntimeOrchestrator(asio::any_io_executor mainExecutor, std::shared_ptr<DeviceRuntimeControlling> runtime,
                              std::shared_ptr<DeviceModel> device, std::shared_ptr<SettingsModel> settings,
                              ProfileInfoProvider profileInfoProvider, Duration manualRefreshTimeout, Clock& clock,
                              SleepFunction sleep, std::shared_ptr<UUIDGenerating> uuids);

    template <typename T>
    TaskHandle<T> spawn(asio::awaitable<T> body) {
        return TaskHandle<T>{spawnTask(mainExecutor_, std::move(body)), ++lastTaskIdentity_};
    }
    void increment(int64_t& counter, Field field);
    // Stop and wake recovery: every selection, read, write, device list and device session in
    // flight is overtaken.
    void voidSelectionsTelemetryAndDeviceLists();
    void callOnSnapshotApplied() const;

    static asio::awaitable<void> runMonitoring(Weak weak, std::shared_ptr<DeviceRuntimeControlling> runtime,
                                               uint64_t identity, Task<void> precedingStop);
    void finishMonitoring(uint64_t identity, const std::optional<std::string>& failure);
    static asio::awaitable<void> stopRuntime(std::shared_ptr<DeviceRuntimeControlling> runtime,
                                             Task<void> precedingStop);
    // Whatever became of it: the runtime's stop is fire-and-forget.
    static asio::awaitable<void> waitForStop(Task<void> stop);

    static asio::awaitable<void> refreshDeviceList(Weak weak);
    static asio::awaitable<void> refreshRuntimeSnapshot(Weak weak, bool reprobe);
    static asio::awaitable<DeviceTargetSelectionOutcome> performTargetSelection(Weak weak, std::string id,
                                                                                int64_t generation);
    static asio::awaitable<DeviceTargetSelectionOutcome>
    runSelection(Weak weak, std::optional<Task<DeviceTargetSelectionOutcome>> previous, std::string id,
                 int64_t generation);
    static bool isSelectionCurrent(const Weak& weak, int64_t generation);
    static asio::awaitable<DeviceTargetSelectionOutcome> switchRuntimeTarget(Weak weak, std::string id,
                                                                             int64_t generation);

    // The event loops and the periodic pass (DeviceRuntimeOrchestratorLoops.cpp).
    void restartCapabilityHydrationEventLoop();
    void restartDeviceInventoryEventLoop();
    static asio::awaitable<void> runPeriodicRefreshLoop(Weak weak, std::function<Duration()> elapsed,
                                                        SleepFunction sleep);
    // Private steps of the loops: declared here.
    // Both subscribe only once the runtime's last stop has run: that stop finishes the streams.
    static asio::awaitable<void> runCapabilityHydrationEventLoop(Weak weak,
                                                                 std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                                 Task<void> precedingStop);
    static asio::awaitable<void>
    runDeviceInventoryEventLoop(Weak weak, std::shared_ptr<DeviceRuntimeControlling> runtime, Task<void> precedingStop);
    // One pass; false when the loop ends. The deadlines are durations since the loop's start.
    static asio::awaitable<bool> runPeriodicPass(std::shared_ptr<DeviceRuntimeOrchestrator> self,
                                                 const std::function<Duration()>& elapsed, Duration& capabilityDeadline,
                                                 Duration& receiverDeadline);
    static asio::awaitable<void> refreshReceiverTarget(Weak weak);

    // Manual refresh (DeviceRuntimeOrchestratorManualRefresh.cpp).
    // Private steps of the manual refresh: declared here.
    static asio::awaitable<DeviceRefreshResult> refresh(Weak weak, bool manual);
    // `reprobe`: the telemetry is read from the device before and after the rediscovery.
    static asio::awaitable<DeviceRefreshResult> raceManualRefresh(Weak weak, bool reprobe);
    static asio::awaitable<DeviceRefreshResult> runManualRefresh(Weak weak, UUID id, bool reprobe);
    // Shows idle 0.8 s after a result, unless a newer manual refresh began meanwhile.
    static asio::awaitable<void> resetRefreshFeedback(Weak weak, Clock* clock, int64_t generation);
    static asio::awaitable<void> refreshCapabilitiesAfterManualRefresh(Weak weak);

    // Wake recovery (DeviceRuntimeOrchestratorWakeRecovery.cpp).
    // Private steps of the wake recovery: declared here.
    // Which background loops a wake recovery suspended: it restarts only those.
    struct SuspendedBackgroundWork {
        bool periodicRefresh = false;
        bool capabilityHydrationEvents = false;
        bool deviceInventoryEvents = false;
    };
    static asio::awaitable<void> handleSystemWake(Weak weak);
    static asio::awaitable<void> performWakeRecovery(Weak weak);
    void invalidateWorkInFlightForWake();
    static asio::awaitable<SuspendedBackgroundWork> suspendBackgroundRefresh(Weak weak);
    // Steps from the runtime's recovery to the capability follow-up; ends early on cancellation.
    static asio::awaitable<void> rebuildAfterWake(Weak weak, std::optional<std::string> previousTargetID);
    // The node to select after the wake, or nothing when no selection is needed.
    std::optional<std::string> wakeReselectionTarget(const std::optional<std::string>& previousTargetID) const;
    void restartSuspendedBackgroundWork(const SuspendedBackgroundWork& suspended);
    std::string wakeRecoveryFinishedLine() const;

    // Wheel, button, profile and receiver operations (DeviceRuntimeOrchestratorOperations.cpp).
    using RuntimeCall = std::function<asio::awaitable<void>(DeviceRuntimeControlling&)>;
    // Reads `read` from the runtime in the present device session. The orchestrator comes back with
    // the value only while the task is not cancelled and the session is still the same.
    template <typename T>
    static asio::awaitable<std::pair<T, std::shared_ptr<DeviceRuntimeOrchestrator>>>
    readInCurrentSession(Weak weak, asio::awaitable<T> (DeviceRuntimeControlling::*read)());
    static asio::awaitable<void> refreshWheelState(Weak weak);
    static asio::awaitable<std::optional<WheelModeSetting>> setWheelMode(Weak weak, WheelModeSetting mode,
                                                                         std::optional<int64_t> threshold);
    void endSupersededWheelWrite(uint64_t write);
    static asio::awaitable<void> refreshButtonControls(Weak weak);
    static asio::awaitable<void> refreshRuntimeProfiles(Weak weak);
    static asio::awaitable<void> refreshCapabilitiesAfterHydration(Weak weak);
    static asio::awaitable<bool> changeButton(Weak weak, RuntimeCall call, std::string_view operationName);
    // Runs `call` on the runtime; false when it failed or the orchestrator is gone. A failure is
    // logged and shown in the error message, and with a prefix also as the model's runtime error.
    static asio::awaitable<bool> callRuntimeReportingFailure(Weak weak, RuntimeCall call, std::string operationName,
                                                             std::optional<std::string> failurePrefix);
    static asio::awaitable<bool> applyProfile(Weak weak, DeviceProfile profile,
                                              std::optional<ProfileApplyContext> context);
    static asio::awaitable<bool> runReceiverOperation(Weak weak, std::string name, std::string failureText,
                                                      RuntimeCall operation);
    static asio::awaitable<bool> unpairReceiverDevice(Weak weak, uint8_t slot);
    // The DPI and report-rate reads of the capability follow-up and the profile apply, by a weak reference.
    static asio::awaitable<void> readDPIIntoModel(Weak weak);
    static asio::awaitable<void> readPollingRateIntoModel(Weak weak);
    // The newest wheel write: only it may take an `applying` status back to idle when superseded.
    uint64_t latestWheelWrite_ = 0;

    // Verified DPI and report-rate writes (DeviceRuntimeOrchestratorWrites.cpp).
    // What differs between the DPI and the report-rate flows; defined beside them.
    struct VerifiedSetting;
    std::optional<int64_t> acceptedDPIRequest(int64_t requested);
    std::optional<int64_t> acceptedPollingRateRequest(int64_t requested);
    static asio::awaitable<std::optional<int64_t>> writeVerified(Weak weak, const VerifiedSetting& setting,
                                                                 int64_t requested);
    static asio::awaitable<void> writeToRuntime(Weak weak, const VerifiedSetting& setting, int64_t value,
                                                TelemetryWriteOperation operation);
    void finishFailedWrite(const VerifiedSetting& setting, const TelemetryWriteOperation& operation,
                           const std::exception_ptr& failure);
    // Abandons a write that will not be published.
    void dropWrite(const VerifiedSetting& setting, int64_t generation);
    void clearActiveWrite(const VerifiedSetting& setting, int64_t generation);
    static asio::awaitable<void> readSetting(Weak weak, const VerifiedSetting& setting);

    ChangeNotifier<Field> changes_;
    const asio::any_io_executor mainExecutor_;
    uint64_t lastTaskIdentity_ = 0;
    // The newest fire-and-forget runtime stop: the next monitoring start waits for it.
    Task<void> runtimeStop_;

    std::vector<DeviceInfo> devices_;
    std::optional<DeviceGraphResult> deviceGraph_;
    bool isMonitoringActive_ = false;
    bool isRefreshing_ = false;
    DeviceRefreshFeedbackState refreshFeedback_ = DeviceRefreshFeedbackState::idle;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> shownReceiverPairingFailure_;
    Callback onSnapshotApplied_;
    Callback onCapabilitiesApplied_;
    Callback onProfileCapabilitiesChanged_;
    const std::shared_ptr<DeviceRuntimeControlling> runtime_;
    const std::shared_ptr<DeviceModel> device_;
    const std::shared_ptr<SettingsModel> settings_;
    const ProfileInfoProvider profileInfoProvider_;
    const Duration manualRefreshTimeout_;
    Clock& clock_;
    const SleepFunction sleep_;
    const std::shared_ptr<UUIDGenerating> uuids_;
    std::optional<TaskHandle<void>> monitoringTask_;
    std::optional<TaskHandle<void>> capabilityHydrationEventTask_;
    std::optional<TaskHandle<void>> deviceInventoryEventTask_;
    std::optional<TaskHandle<void>> refreshTask_;
    std::optional<TaskHandle<void>> capabilityRefreshTask_;
    std::optional<TaskHandle<DeviceRefreshResult>> manualRefreshTask_;
    std::optional<TaskHandle<void>> refreshFeedbackResetTask_;
    int64_t manualRefreshGeneration_ = 0;
    int64_t deviceListGeneration_ = 0;
    int64_t deviceListLifecycleGeneration_ = 0;
    int64_t lastAcceptedDeviceListGeneration_ = 0;
    std::optional<int64_t> lastAcceptedRuntimeSessionGeneration_;
    std::optional<TaskHandle<DeviceTargetSelectionOutcome>> selectionTask_;
    int64_t selectionGeneration_ = 0;
    std::optional<TaskHandle<void>> wakeRecoveryTask_;
    int64_t dpiReadGeneration_ = 0;
    int64_t dpiWriteGeneration_ = 0;
    int64_t pollingReadGeneration_ = 0;
    int64_t pollingWriteGeneration_ = 0;
    std::optional<int64_t> activeDPIWriteGeneration_;
    std::optional<int64_t> activePollingWriteGeneration_;
    int64_t deviceSessionEpoch_ = 0;
    DeviceSessionSignature lastDeviceSessionSignature_;
};

} // namespace korvel

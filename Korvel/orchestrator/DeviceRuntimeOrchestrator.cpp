/*
 * Drives a device runtime from the main executor and publishes what it reports into a DeviceModel
 * and into the orchestrator's own observed fields, each write going through changes_ with its
 * Field tag. Nearly every coroutine here takes a weak pointer, records a generation counter or an
 * operation context before it awaits the runtime, and re-locks and re-checks both after resuming,
 * so a stop, a newer request or a session change silently voids older work. Monitoring starts and
 * stops are chained through runtimeStop_, and target selections through the previous selection
 * task, so the runtime sees them in call order. stopMonitoring bumps every generation at once,
 * which is what makes all in-flight work stale together.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "hid/ExceptionText.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/TextTrimming.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "platform/log/Logger.h"

#include <algorithm>
#include <exception>

namespace korvel {

// Waits for the stop of an earlier stopMonitoring(), if one is pending; an invalid task means
// there is none. Any failure of that stop is swallowed, so a failed stop never blocks the start or
// stop chained after it.
asio::awaitable<void> DeviceRuntimeOrchestrator::waitForStop(Task<void> stop) {
    if (!stop.isValid()) co_return;
    try {
        co_await stop.value();
    } catch (...) {
    }
    co_return;
}

// A function-local static, so a single logger is built on first use and shared by every call.
const Logger& DeviceRuntimeOrchestrator::log() {
    static const Logger logger("com.velkarin.korvel", "DeviceRuntimeOrchestrator");
    return logger;
}

// Falls back to "Unknown error" as the text handed to exceptionText.
std::string DeviceRuntimeOrchestrator::errorText(const std::exception_ptr& error) {
    return exceptionText(error, "Unknown error");
}

// The raw text is the case name; the return after the switch is reached only for a value outside
// the enumeration, which then reads as "cancelled".
std::string_view rawValue(DeviceTargetSelectionOutcome outcome) {
    switch (outcome) {
    case DeviceTargetSelectionOutcome::succeeded: return "succeeded";
    case DeviceTargetSelectionOutcome::failed: return "failed";
    case DeviceTargetSelectionOutcome::cancelled: return "cancelled";
    }
    return "cancelled";
}

// Inverse of rawValue, found by trying each case in turn: "failed" gives failed, while "Failed" or
// any unknown text gives none.
std::optional<DeviceTargetSelectionOutcome> deviceTargetSelectionOutcome(std::string_view raw) {
    for (const auto outcome : {DeviceTargetSelectionOutcome::succeeded, DeviceTargetSelectionOutcome::failed,
                               DeviceTargetSelectionOutcome::cancelled}) {
        if (rawValue(outcome) == raw) return outcome;
    }
    return std::nullopt;
}

// Builds the object straight into a shared_ptr; weak_from_this, which the coroutines below
// capture, only works on an object owned that way.
std::shared_ptr<DeviceRuntimeOrchestrator>
DeviceRuntimeOrchestrator::make(asio::any_io_executor mainExecutor, std::shared_ptr<DeviceRuntimeControlling> runtime,
                                std::shared_ptr<DeviceModel> device, std::shared_ptr<SettingsModel> settings,
                                ProfileInfoProvider profileInfoProvider, Duration manualRefreshTimeout, Clock& clock,
                                SleepFunction sleep, std::shared_ptr<UUIDGenerating> uuids) {
    return std::shared_ptr<DeviceRuntimeOrchestrator>(new DeviceRuntimeOrchestrator(
        std::move(mainExecutor), std::move(runtime), std::move(device), std::move(settings),
        std::move(profileInfoProvider), manualRefreshTimeout, clock, std::move(sleep), std::move(uuids)));
}

// The initial signature holds the model's target and connection with no session generation. It
// reads device_, so device_ must be declared before lastDeviceSessionSignature_ in the class for
// the member to be initialised first.
DeviceRuntimeOrchestrator::DeviceRuntimeOrchestrator(asio::any_io_executor mainExecutor,
                                                     std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                     std::shared_ptr<DeviceModel> device,
                                                     std::shared_ptr<SettingsModel> settings,
                                                     ProfileInfoProvider profileInfoProvider,
                                                     Duration manualRefreshTimeout, Clock& clock, SleepFunction sleep,
                                                     std::shared_ptr<UUIDGenerating> uuids)
    : mainExecutor_(std::move(mainExecutor)),
      runtime_(std::move(runtime)),
      device_(std::move(device)),
      settings_(std::move(settings)),
      profileInfoProvider_(std::move(profileInfoProvider)),
      manualRefreshTimeout_(manualRefreshTimeout),
      clock_(clock),
      sleep_(std::move(sleep)),
      uuids_(std::move(uuids)),
      lastDeviceSessionSignature_{device_->activeGraphTargetID(), device_->isConnected(), std::nullopt} {}

// Bumping a generation is how pending work tied to its old value is voided; the notify lets
// observers of that field see the change.
void DeviceRuntimeOrchestrator::increment(int64_t& counter, Field field) {
    counter += 1;
    changes_.notify(field);
}

// Nothing is called when no callback has been set.
void DeviceRuntimeOrchestrator::callOnSnapshotApplied() const {
    // A copy: the callback may replace itself.
    if (const auto callback = onSnapshotApplied_) callback();
}

// Replacing a callback is itself a change observers are told about, like the other two setters
// below.
void DeviceRuntimeOrchestrator::setOnSnapshotApplied(Callback callback) {
    onSnapshotApplied_ = std::move(callback);
    changes_.notify(Field::onSnapshotApplied);
}

void DeviceRuntimeOrchestrator::setOnCapabilitiesApplied(Callback callback) {
    onCapabilitiesApplied_ = std::move(callback);
    changes_.notify(Field::onCapabilitiesApplied);
}

void DeviceRuntimeOrchestrator::setOnProfileCapabilitiesChanged(Callback callback) {
    onProfileCapabilitiesChanged_ = std::move(callback);
    changes_.notify(Field::onProfileCapabilitiesChanged);
}

// MARK: Monitoring lifecycle

void DeviceRuntimeOrchestrator::startMonitoring() {
    // Cancelling the old task is not enough on its own: it is replaced below, so its
    // finishMonitoring sees a different identity and leaves the new state alone.
    if (monitoringTask_) monitoringTask_->task.cancel();
    // Monitoring reads as active at once, before the runtime confirms; finishMonitoring clears it
    // when the task ends.
    changes_.assign(isMonitoringActive_, true, Field::isMonitoringActive);
    restartCapabilityHydrationEventLoop();
    restartDeviceInventoryEventLoop();
    // The new task is given the identity one above lastTaskIdentity_; finishMonitoring only acts
    // while monitoringTask_ carries that same identity.
    const auto identity = lastTaskIdentity_ + 1;
    auto handle = spawn(runMonitoring(weak_from_this(), runtime_, identity, runtimeStop_));
    changes_.assign(monitoringTask_, std::move(handle), Field::monitoringTask);
}

// The runtime and the preceding stop are taken by value, so the coroutine keeps them even if the
// orchestrator goes away meanwhile.
asio::awaitable<void> DeviceRuntimeOrchestrator::runMonitoring(Weak weak,
                                                               std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                               uint64_t identity, Task<void> precedingStop) {
    // The runtime's stop of an earlier stopMonitoring() must not land after this start.
    co_await waitForStop(std::move(precedingStop));
    std::optional<std::string> failure;
    // A start cancelled while it waited for the stop never reaches the runtime; a
    // CancellationError from the runtime is not treated as a failure either.
    const bool cancelled = co_await isTaskCancelled();
    if (!cancelled) {
        try {
            co_await runtime->startMonitoring();
        } catch (const CancellationError&) {
        } catch (...) {
            failure = errorText(std::current_exception());
        }
    }
    // Reaching here means the runtime's monitoring has ended, whether it returned, was cancelled
    // or failed.
    if (const auto self = weak.lock()) self->finishMonitoring(identity, failure);
    // Logged even when the orchestrator is gone, since logging needs no self.
    if (failure) log().error("Device monitoring failed: {}", *failure);
    co_return;
}

// On failure the model is marked disconnected and the epoch updated before the error is shown, so
// operations begun on the connected session are voided; the snapshot callback then lets listeners
// re-read the model.
void DeviceRuntimeOrchestrator::finishMonitoring(uint64_t identity, const std::optional<std::string>& failure) {
    // A task that a newer start or a stop replaced no longer speaks for monitoring.
    if (!monitoringTask_ || monitoringTask_->identity != identity) return;
    changes_.assign(isMonitoringActive_, false, Field::isMonitoringActive);
    if (!failure) return;
    changes_.assign(errorMessage_, failure, Field::errorMessage);
    device_->setIsConnected(false);
    updateDeviceSessionEpoch();
    // For a failure text "timeout" the model shows "Korvel could not start device monitoring:
    // timeout".
    device_->setRuntimeError("Korvel could not start device monitoring: " + *failure);
    callOnSnapshotApplied();
}

// The manual refresh generation is bumped before its task is cancelled, so a refresh that resumes
// anyway finds itself stale; refresh feedback returns to idle with no reset pending.
void DeviceRuntimeOrchestrator::stopMonitoring() {
    increment(manualRefreshGeneration_, Field::manualRefreshGeneration);
    if (manualRefreshTask_) manualRefreshTask_->task.cancel();
    changes_.assign(manualRefreshTask_, std::nullopt, Field::manualRefreshTask);
    if (refreshFeedbackResetTask_) refreshFeedbackResetTask_->task.cancel();
    changes_.assign(refreshFeedbackResetTask_, std::nullopt, Field::refreshFeedbackResetTask);
    changes_.assign(isRefreshing_, false, Field::isRefreshing);
    changes_.assign(refreshFeedback_, DeviceRefreshFeedbackState::idle, Field::refreshFeedback);

    // Cancels a task and clears its handle; selectionTask_ and manualRefreshTask_ follow the same
    // pattern written out.
    const auto cancelAndClear = [this](std::optional<TaskHandle<void>>& handle, Field field) {
        if (handle) handle->task.cancel();
        changes_.assign(handle, std::nullopt, field);
    };
    cancelAndClear(refreshTask_, Field::refreshTask);
    cancelAndClear(capabilityHydrationEventTask_, Field::capabilityHydrationEventTask);
    cancelAndClear(deviceInventoryEventTask_, Field::deviceInventoryEventTask);
    cancelAndClear(capabilityRefreshTask_, Field::capabilityRefreshTask);

    // Generations are bumped before the selection is cancelled, so a selection that resumes sees a
    // stale generation and returns cancelled instead of publishing.
    voidSelectionsTelemetryAndDeviceLists();

    if (selectionTask_) selectionTask_->task.cancel();
    changes_.assign(selectionTask_, std::nullopt, Field::selectionTask);
    cancelAndClear(wakeRecoveryTask_, Field::wakeRecoveryTask);
    cancelAndClear(monitoringTask_, Field::monitoringTask);
    // Set explicitly because the cancelled monitoring task's finishMonitoring finds its handle
    // cleared and changes nothing.
    changes_.assign(isMonitoringActive_, false, Field::isMonitoringActive);

    // The new stop first waits for the previous one, so repeated stops reach the runtime in order
    // and a later startMonitoring, which waits on runtimeStop_, comes after all of them.
    runtimeStop_ = spawnTask(mainExecutor_, stopRuntime(runtime_, runtimeStop_));
}

// Every read, write, selection and device-list generation moves on, and the active write markers
// are cleared, so anything in flight is dropped when it resumes. The accepted-list markers reset
// to 0 and none: the first list fetched afterwards has generation at least 1, and with no session
// recorded it passes as not older. The signature is re-recorded after the epoch bump so the next
// updateDeviceSessionEpoch does not bump again for the same state.
void DeviceRuntimeOrchestrator::voidSelectionsTelemetryAndDeviceLists() {
    increment(selectionGeneration_, Field::selectionGeneration);
    increment(dpiReadGeneration_, Field::dpiReadGeneration);
    increment(dpiWriteGeneration_, Field::dpiWriteGeneration);
    increment(pollingReadGeneration_, Field::pollingReadGeneration);
    increment(pollingWriteGeneration_, Field::pollingWriteGeneration);
    changes_.assign(activeDPIWriteGeneration_, std::nullopt, Field::activeDPIWriteGeneration);
    changes_.assign(activePollingWriteGeneration_, std::nullopt, Field::activePollingWriteGeneration);

    increment(deviceListLifecycleGeneration_, Field::deviceListLifecycleGeneration);
    increment(deviceListGeneration_, Field::deviceListGeneration);
    changes_.assign(lastAcceptedDeviceListGeneration_, int64_t{0}, Field::lastAcceptedDeviceListGeneration);
    changes_.assign(lastAcceptedRuntimeSessionGeneration_, std::nullopt, Field::lastAcceptedRuntimeSessionGeneration);

    increment(deviceSessionEpoch_, Field::deviceSessionEpoch);
    changes_.assign(lastDeviceSessionSignature_, currentSessionSignature(), Field::lastDeviceSessionSignature);
}

// Unlike waitForStop, a failure of the runtime's stop propagates into this task; whichever start
// or stop waits on it next swallows it.
asio::awaitable<void> DeviceRuntimeOrchestrator::stopRuntime(std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                             Task<void> precedingStop) {
    co_await waitForStop(std::move(precedingStop));
    co_await runtime->stopMonitoring();
    co_return;
}

// Elapsed time is measured from this restart; the lambda captures the Clock by reference, so the
// Clock must outlive the refresh loop.
void DeviceRuntimeOrchestrator::restartPeriodicRefresh() {
    if (refreshTask_) refreshTask_->task.cancel();
    const auto start = clock_.now();
    std::function<Duration()> elapsed = [&clock = clock_, start] { return clock.now() - start; };
    auto handle = spawn(runPeriodicRefreshLoop(weak_from_this(), std::move(elapsed), sleep_));
    changes_.assign(refreshTask_, std::move(handle), Field::refreshTask);
}

// The model's runtime error takes precedence over errorMessage_, and blank texts are skipped: a
// runtime error of "  \n" with errorMessage_ "busy" gives "busy".
std::optional<std::string> DeviceRuntimeOrchestrator::currentErrorText() const {
    for (const auto* text : {&device_->runtimeError(), &errorMessage_}) {
        if (!*text) continue;
        auto trimmed = trimmedWhitespaceAndNewlines(**text);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// MARK: Device sessions

DeviceSessionSignature DeviceRuntimeOrchestrator::currentSessionSignature() const {
    // The session generation is none when no graph has been read or the graph reports none.
    return {device_->activeGraphTargetID(), device_->isConnected(),
            deviceGraph_ ? deviceGraph_->sessionGeneration : std::nullopt};
}

// The epoch moves once per distinct change of signature: a disconnect takes it from 4 to 5, and a
// second call in the same state leaves it at 5.
void DeviceRuntimeOrchestrator::updateDeviceSessionEpoch() {
    auto signature = currentSessionSignature();
    if (signature == lastDeviceSessionSignature_) return;
    changes_.assign(lastDeviceSessionSignature_, std::move(signature), Field::lastDeviceSessionSignature);
    increment(deviceSessionEpoch_, Field::deviceSessionEpoch);
}

// The epoch is brought up to date first, so a context taken before a session change differs from
// one taken after it even when the selection is unchanged; comparing contexts is how resumed
// coroutines detect stale results.
DeviceRuntimeOrchestrator::DeviceOperationContext DeviceRuntimeOrchestrator::currentOperationContext() {
    updateDeviceSessionEpoch();
    return {selectionGeneration_, deviceSessionEpoch_, device_->activeGraphTargetID(), device_->isConnected()};
}

// The read generation is bumped too, dropping any read in flight, and the write is marked active
// so beginDPIRead refuses new reads until the write finishes or is abandoned.
DeviceRuntimeOrchestrator::TelemetryWriteOperation DeviceRuntimeOrchestrator::beginDPIWrite() {
    updateDeviceSessionEpoch();
    increment(dpiReadGeneration_, Field::dpiReadGeneration);
    increment(dpiWriteGeneration_, Field::dpiWriteGeneration);
    changes_.assign(activeDPIWriteGeneration_, dpiWriteGeneration_, Field::activeDPIWriteGeneration);
    return {dpiWriteGeneration_, currentOperationContext()};
}

// Same scheme as beginDPIWrite, for the polling rate.
DeviceRuntimeOrchestrator::TelemetryWriteOperation DeviceRuntimeOrchestrator::beginPollingWrite() {
    updateDeviceSessionEpoch();
    increment(pollingReadGeneration_, Field::pollingReadGeneration);
    increment(pollingWriteGeneration_, Field::pollingWriteGeneration);
    changes_.assign(activePollingWriteGeneration_, pollingWriteGeneration_, Field::activePollingWriteGeneration);
    return {pollingWriteGeneration_, currentOperationContext()};
}

// Current only if no newer write began, this write was not abandoned, and the selection and
// session context are unchanged.
bool DeviceRuntimeOrchestrator::isCurrentDPIWrite(const TelemetryWriteOperation& operation) {
    if (operation.generation != dpiWriteGeneration_) return false;
    if (activeDPIWriteGeneration_ != operation.generation) return false;
    return operation.context == currentOperationContext();
}

bool DeviceRuntimeOrchestrator::isCurrentPollingWrite(const TelemetryWriteOperation& operation) {
    if (operation.generation != pollingWriteGeneration_) return false;
    if (activePollingWriteGeneration_ != operation.generation) return false;
    return operation.context == currentOperationContext();
}

// Only the write still marked active is abandoned; an older generation does nothing. Only an
// applying status is reset to idle, so any other status is left in place.
void DeviceRuntimeOrchestrator::abandonDPIWrite(int64_t generation) {
    if (activeDPIWriteGeneration_ != generation) return;
    changes_.assign(activeDPIWriteGeneration_, std::nullopt, Field::activeDPIWriteGeneration);
    if (device_->dpiApplyStatus().kind == SettingApplyStatus::Kind::applying) {
        device_->setDpiApplyStatus(SettingApplyStatus::idle());
    }
    // The control falls back to the last value read from the device.
    if (const auto read = device_->dpiValue(); read && *read != device_->currentDPI()) device_->setCurrentDPI(*read);
}

void DeviceRuntimeOrchestrator::abandonPollingWrite(int64_t generation) {
    if (activePollingWriteGeneration_ != generation) return;
    changes_.assign(activePollingWriteGeneration_, std::nullopt, Field::activePollingWriteGeneration);
    if (device_->pollingApplyStatus().kind == SettingApplyStatus::Kind::applying) {
        device_->setPollingApplyStatus(SettingApplyStatus::idle());
    }
    if (const auto read = device_->pollingRateHz(); read && *read != device_->currentPollingRate()) {
        device_->setCurrentPollingRate(*read);
    }
}

// Refused while a write is in flight, so a read cannot overwrite the value being written; the
// caller gets none.
std::optional<DeviceRuntimeOrchestrator::TelemetryReadOperation> DeviceRuntimeOrchestrator::beginDPIRead() {
    updateDeviceSessionEpoch();
    if (activeDPIWriteGeneration_) return std::nullopt;
    increment(dpiReadGeneration_, Field::dpiReadGeneration);
    return TelemetryReadOperation{dpiReadGeneration_, dpiWriteGeneration_, currentOperationContext()};
}

std::optional<DeviceRuntimeOrchestrator::TelemetryReadOperation> DeviceRuntimeOrchestrator::beginPollingRead() {
    updateDeviceSessionEpoch();
    if (activePollingWriteGeneration_) return std::nullopt;
    increment(pollingReadGeneration_, Field::pollingReadGeneration);
    return TelemetryReadOperation{pollingReadGeneration_, pollingWriteGeneration_, currentOperationContext()};
}

// The write-generation check drops a read that a write overtook: a read begun at write generation
// 3 is discarded once a write has moved it to 4, even after that write finished.
bool DeviceRuntimeOrchestrator::isCurrentDPIRead(const TelemetryReadOperation& operation) {
    if (operation.generation != dpiReadGeneration_) return false;
    if (operation.writeGeneration != dpiWriteGeneration_) return false;
    if (activeDPIWriteGeneration_) return false;
    return operation.context == currentOperationContext();
}

bool DeviceRuntimeOrchestrator::isCurrentPollingRead(const TelemetryReadOperation& operation) {
    if (operation.generation != pollingReadGeneration_) return false;
    if (operation.writeGeneration != pollingWriteGeneration_) return false;
    if (activePollingWriteGeneration_) return false;
    return operation.context == currentOperationContext();
}

// MARK: Device lists and snapshots

bool DeviceRuntimeOrchestrator::acceptsDeviceList(const DeviceListResult& result, int64_t generation) {
    // Lists are judged by the runtime session first and the fetch generation second. With no
    // session recorded, a list is accepted if it carries a session or is not older. A recorded
    // session of 7 refuses a list from session 6, accepts one from session 8 whatever its
    // generation, and for session 7 accepts only a list that is not older.
    const auto session = result.graph ? result.graph->sessionGeneration : std::nullopt;
    const auto& lastSession = lastAcceptedRuntimeSessionGeneration_;
    const bool notOlder = generation >= lastAcceptedDeviceListGeneration_;
    bool accepted = false;
    if (!lastSession) {
        accepted = session || notOlder;
    } else if (!session) {
        // A runtime without a target may report no session at all; refusing its lists would keep
        // showing the device that went away.
        const bool runtimeHasTarget = result.graph && result.graph->activeTargetID;
        accepted = !runtimeHasTarget && notOlder;
    } else if (*session < *lastSession) {
        accepted = false;
    } else if (*session == *lastSession) {
        accepted = notOlder;
    } else {
        accepted = true;
    }
    if (!accepted) return false;
    // The maximum keeps an older-generation list accepted under a newer session from lowering the
    // mark.
    changes_.assign(lastAcceptedDeviceListGeneration_, std::max(lastAcceptedDeviceListGeneration_, generation),
                    Field::lastAcceptedDeviceListGeneration);
    if (session)
        changes_.assign(lastAcceptedRuntimeSessionGeneration_, session, Field::lastAcceptedRuntimeSessionGeneration);
    return true;
}

// Starts the fetch with a weak pointer to this orchestrator.
asio::awaitable<void> DeviceRuntimeOrchestrator::refreshDeviceList() { return refreshDeviceList(weak_from_this()); }

// The generation and lifecycle are taken before the await. The lifecycle check drops lists fetched
// before a stop even if acceptsDeviceList would pass them.
asio::awaitable<void> DeviceRuntimeOrchestrator::refreshDeviceList(Weak weak) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    int64_t generation = 0;
    int64_t lifecycle = 0;
    if (auto self = weak.lock()) {
        self->increment(self->deviceListGeneration_, Field::deviceListGeneration);
        generation = self->deviceListGeneration_;
        lifecycle = self->deviceListLifecycleGeneration_;
        runtime = self->runtime_;
    } else {
        co_return;
    }
    auto result = co_await runtime->deviceInventorySnapshot();
    const auto self = weak.lock();
    if (!self || self->deviceListLifecycleGeneration_ != lifecycle) co_return;
    if (!self->acceptsDeviceList(result, generation)) co_return;
    self->changes_.assign(self->devices_, std::move(result.devices), Field::devices);
    self->changes_.assign(self->deviceGraph_, result.graph, Field::deviceGraph);
    self->device_->applyGraphTargets(result.graph);
    self->device_->setReceiverPairingPrompt(result.receiverPairingPrompt);
    self->device_->setIsReceiverPairing(result.isReceiverPairing);
    self->showReceiverPairingFailure(result.receiverPairingFailure);
    // Updated after the graph is stored, since the graph's session generation is part of the
    // signature.
    self->updateDeviceSessionEpoch();
    co_return;
}

// The model is always given the failure, and a none clears it; the log line is written only when
// the failure text changes, so repeated snapshots with the same failure log once.
void DeviceRuntimeOrchestrator::showReceiverPairingFailure(const std::optional<std::string>& failure) {
    // The pairing's own line on the page, not the device's error: the next snapshot would
    // overwrite that, and the pairing opened fine.
    device_->setReceiverPairingFailure(failure);
    if (failure == shownReceiverPairingFailure_) return;
    shownReceiverPairingFailure_ = failure;
    if (failure) log().error("Receiver pairing ended: {}", *failure);
}

// Starts the read with a weak pointer to this orchestrator.
asio::awaitable<void> DeviceRuntimeOrchestrator::refreshRuntimeSnapshot(bool reprobe) {
    return refreshRuntimeSnapshot(weak_from_this(), reprobe);
}

// The context is captured before any await and compared after each one; a change of selection,
// epoch, target or connection drops the snapshot. With reprobe the runtime refreshes its telemetry
// before the snapshot is read.
asio::awaitable<void> DeviceRuntimeOrchestrator::refreshRuntimeSnapshot(Weak weak, bool reprobe) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    DeviceOperationContext context;
    if (auto self = weak.lock()) {
        context = self->currentOperationContext();
        runtime = self->runtime_;
    } else {
        co_return;
    }
    if (reprobe) {
        co_await runtime->refreshTelemetryNow();
        const auto self = weak.lock();
        if (!self || self->currentOperationContext() != context) co_return;
    }
    const auto snapshot = co_await runtime->telemetrySnapshot();
    const auto self = weak.lock();
    if (!self || self->currentOperationContext() != context) co_return;
    auto& device = *self->device_;
    device.applyRuntimeSnapshot(snapshot);
    self->updateDeviceSessionEpoch();
    // DPI and polling rate are only overwritten when the snapshot carries them.
    if (snapshot.currentDPI) device.setCurrentDPI(*snapshot.currentDPI);
    if (snapshot.pollingRateHz) device.setCurrentPollingRate(*snapshot.pollingRateHz);
    // A snapshot without a runtime error clears the error shown so far.
    self->changes_.assign(self->errorMessage_, snapshot.runtimeError, Field::errorMessage);
    self->callOnSnapshotApplied();
    co_return;
}

// MARK: Target selection

asio::awaitable<DeviceTargetSelectionOutcome> DeviceRuntimeOrchestrator::selectTarget(std::string id) {
    // Not a coroutine, so the generation moves at call time, making any earlier selection stale
    // before the new one even starts.
    increment(selectionGeneration_, Field::selectionGeneration);
    return performTargetSelection(weak_from_this(), std::move(id), selectionGeneration_);
}

// Uses the caller's generation without bumping it.
asio::awaitable<DeviceTargetSelectionOutcome> DeviceRuntimeOrchestrator::performTargetSelection(std::string id,
                                                                                                int64_t generation) {
    return performTargetSelection(weak_from_this(), std::move(id), generation);
}

// Each selection is spawned chained to the task before it. The handle is cleared afterwards only
// while this selection is still the latest, so a newer selection's handle is left alone.
asio::awaitable<DeviceTargetSelectionOutcome>
DeviceRuntimeOrchestrator::performTargetSelection(Weak weak, std::string id, int64_t generation) {
    Task<DeviceTargetSelectionOutcome> task;
    if (auto self = weak.lock()) {
        std::optional<Task<DeviceTargetSelectionOutcome>> previous;
        if (self->selectionTask_) previous = self->selectionTask_->task;
        auto handle = self->spawn(runSelection(weak, std::move(previous), std::move(id), generation));
        task = handle.task;
        self->changes_.assign(self->selectionTask_, std::move(handle), Field::selectionTask);
    } else {
        co_return DeviceTargetSelectionOutcome::cancelled;
    }
    const auto outcome = co_await task.value();
    if (const auto self = weak.lock(); self && self->selectionGeneration_ == generation) {
        self->changes_.assign(self->selectionTask_, std::nullopt, Field::selectionTask);
    }
    co_return outcome;
}

// False when the orchestrator is gone.
bool DeviceRuntimeOrchestrator::isSelectionCurrent(const Weak& weak, int64_t generation) {
    const auto self = weak.lock();
    return self && self->selectionGeneration_ == generation;
}

asio::awaitable<DeviceTargetSelectionOutcome>
DeviceRuntimeOrchestrator::runSelection(Weak weak, std::optional<Task<DeviceTargetSelectionOutcome>> previous,
                                        std::string id, int64_t generation) {
    // One selection at a time reaches the runtime, in the order they were asked for.
    if (previous) co_await previous->value();
    // A queued selection that a newer one overtook returns cancelled without reaching the runtime:
    // with A, B and C asked in quick succession, B waits for A, then finds generation 3 current
    // and gives up, and C runs.
    const bool cancelled = co_await isTaskCancelled();
    const bool current = !cancelled && isSelectionCurrent(weak, generation);
    if (!current) co_return DeviceTargetSelectionOutcome::cancelled;
    const auto outcome = co_await switchRuntimeTarget(weak, std::move(id), generation);
    co_return outcome;
}

// The runtime's failure is caught first so the currency check can run before it is reported; a
// stale failure returns cancelled and shows no error.
asio::awaitable<DeviceTargetSelectionOutcome> DeviceRuntimeOrchestrator::switchRuntimeTarget(Weak weak, std::string id,
                                                                                             int64_t generation) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    if (const auto self = weak.lock()) {
        runtime = self->runtime_;
    } else {
        co_return DeviceTargetSelectionOutcome::cancelled;
    }
    std::exception_ptr failure;
    try {
        co_await runtime->selectTarget(id);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto isCurrent = [&weak, generation] { return isSelectionCurrent(weak, generation); };
    if (!isCurrent()) co_return DeviceTargetSelectionOutcome::cancelled;
    if (failure) {
        const auto self = weak.lock();
        // Shown in both the orchestrator and the model, e.g. "Could not switch receiver target:
        // busy".
        const auto text = "Could not switch receiver target: " + errorText(failure);
        self->changes_.assign(self->errorMessage_, text, Field::errorMessage);
        self->device_->setRuntimeError(text);
        self->callOnSnapshotApplied();
        co_return DeviceTargetSelectionOutcome::failed;
    }
    // On success the device list and then the snapshot are refreshed, with a currency check after
    // each, and the error is cleared only once both have been published.
    co_await refreshDeviceList(weak);
    if (!isCurrent()) co_return DeviceTargetSelectionOutcome::cancelled;
    co_await refreshRuntimeSnapshot(weak, false);
    if (!isCurrent()) co_return DeviceTargetSelectionOutcome::cancelled;
    const auto self = weak.lock();
    self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
    co_return DeviceTargetSelectionOutcome::succeeded;
}

} // namespace korvel

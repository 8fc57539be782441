/*
 * Writes DPI and report rate to the device runtime and confirms each write by reading the value
 * back. It also reads both settings passively and restores diverted buttons at termination.
 * `VerifiedSetting` is a table of member pointers that binds one generic flow to either setting:
 * validation, write-generation bookkeeping, runtime calls and model setters. A write is accepted,
 * marked applying, sent, and retried once against the user's target if the receiver was not found.
 * It is then read back, and the result is published only while its operation is still current. An
 * active write generation is cleared only by the write that owns it, or by the stop or wake
 * handling noted in `dropWrite`.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"
#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "hid/ExceptionText.h"
#include "platform/log/Logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace korvel {

namespace {

// A runtime that lost its device handle (a receiver re-enumerating) may still hold the target the
// user sees in its graph; the write is tried once more against that target after this pause.
constexpr auto targetedRetryDelay = std::chrono::milliseconds(250);

// A target paired to a receiver keeps its id when the runtime starts a new session for it.
constexpr std::string_view pairedTargetMarker = "~paired-";

// What the runtime holds of one setting, without device traffic.
struct ReportedSetting {
    // Empty when the runtime holds no current value. A mismatch or failure message then names
    // `missingReadBack`.
    std::optional<int64_t> current;
    // Empty when no list was reported. `readSetting` passes whether a list was reported to the
    // load-state computation.
    std::optional<std::vector<int64_t>> values;
};

asio::awaitable<ReportedSetting> reportedDPI(DeviceRuntimeControlling& runtime) {
    const auto state = co_await runtime.dpiState();
    co_return ReportedSetting{state.currentDPI, state.supportedValues};
}

asio::awaitable<ReportedSetting> reportedPollingRate(DeviceRuntimeControlling& runtime) {
    const auto state = co_await runtime.pollingRateState();
    co_return ReportedSetting{state.currentHz, state.supportedHz};
}

// Returns false both for an id missing from the graph and for a node that is not connected.
bool isConnectedNode(const DeviceGraphResult& graph, const std::string& id) {
    const auto node = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                   [&id](const DeviceGraphNode& candidate) { return candidate.id == id; });
    return node != graph.nodes.end() && node->isConnected;
}

asio::awaitable<void> restoreDivertedButtons(std::shared_ptr<DeviceRuntimeControlling> runtime) {
    // A cancelled task skips the restore entirely.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    // Runtimes that do not implement `TerminationButtonRestoring` have nothing to restore.
    const auto restoring = std::dynamic_pointer_cast<TerminationButtonRestoring>(runtime);
    if (!restoring) co_return;
    try {
        co_await restoring->restoreDivertedButtonsForTermination();
    } catch (...) {
        // The application quits whatever became of the restore.
    }
    co_return;
}

} // namespace

// The DPI and report-rate flows are one flow over these.
struct DeviceRuntimeOrchestrator::VerifiedSetting {
    // `operationName` appears in the failure log line, and `unit` appears in read-back messages.
    const char* operationName;
    const char* unit;
    const char* missingReadBack;
    // Passed to `capabilityLoadState` when a read finishes.
    std::set<uint16_t> featureIDs;

    // Returns the value to write, or empty after setting an unsupported status on the model.
    std::optional<int64_t> (DeviceRuntimeOrchestrator::*accept)(int64_t);
    TelemetryWriteOperation (DeviceRuntimeOrchestrator::*beginWrite)();
    bool (DeviceRuntimeOrchestrator::*isCurrentWrite)(const TelemetryWriteOperation&);
    void (DeviceRuntimeOrchestrator::*abandonWrite)(int64_t);
    std::optional<TelemetryReadOperation> (DeviceRuntimeOrchestrator::*beginRead)();
    bool (DeviceRuntimeOrchestrator::*isCurrentRead)(const TelemetryReadOperation&);
    // Points at the orchestrator's optional generation field. An empty value means no write of
    // this setting is in flight.
    std::optional<int64_t> DeviceRuntimeOrchestrator::*activeWriteGeneration;
    Field activeWriteField;

    asio::awaitable<void> (DeviceRuntimeControlling::*write)(int64_t);
    // This overload writes to a named target in a given session generation. It is used only by the
    // one retry in `writeToRuntime`.
    asio::awaitable<void> (DeviceRuntimeControlling::*writeToTarget)(int64_t, std::string, int64_t);
    asio::awaitable<ReportedSetting> (*readReported)(DeviceRuntimeControlling&);

    void (DeviceModel::*setCurrent)(int64_t);
    void (DeviceModel::*setReadBack)(std::optional<int64_t>);
    void (DeviceModel::*setSupported)(std::vector<int64_t>);
    void (DeviceModel::*setLoadState)(DeviceCapabilityLoadState);
    void (DeviceModel::*setStatus)(SettingApplyStatus);
    const SettingApplyStatus& (DeviceModel::*status)() const;
    int64_t (DeviceModel::*current)() const;
    const std::optional<int64_t>& (DeviceModel::*readBack)() const;

    static const VerifiedSetting dpi;
    static const VerifiedSetting pollingRate;
};

// Aggregate initialisation, so the entries must follow the member declaration order exactly.
const DeviceRuntimeOrchestrator::VerifiedSetting DeviceRuntimeOrchestrator::VerifiedSetting::dpi{
    "setDPI",
    "DPI",
    "no DPI value",
    {0x2201},
    &DeviceRuntimeOrchestrator::acceptedDPIRequest,
    &DeviceRuntimeOrchestrator::beginDPIWrite,
    &DeviceRuntimeOrchestrator::isCurrentDPIWrite,
    &DeviceRuntimeOrchestrator::abandonDPIWrite,
    &DeviceRuntimeOrchestrator::beginDPIRead,
    &DeviceRuntimeOrchestrator::isCurrentDPIRead,
    &DeviceRuntimeOrchestrator::activeDPIWriteGeneration_,
    Field::activeDPIWriteGeneration,
    static_cast<asio::awaitable<void> (DeviceRuntimeControlling::*)(int64_t)>(&DeviceRuntimeControlling::setDPI),
    static_cast<asio::awaitable<void> (DeviceRuntimeControlling::*)(int64_t, std::string, int64_t)>(
        &DeviceRuntimeControlling::setDPI),
    &reportedDPI,
    &DeviceModel::setCurrentDPI,
    &DeviceModel::setDpiValue,
    &DeviceModel::setSupportedDPIValues,
    &DeviceModel::setDpiCapabilityLoadState,
    &DeviceModel::setDpiApplyStatus,
    &DeviceModel::dpiApplyStatus,
    &DeviceModel::currentDPI,
    &DeviceModel::dpiValue,
};

const DeviceRuntimeOrchestrator::VerifiedSetting DeviceRuntimeOrchestrator::VerifiedSetting::pollingRate{
    "setPollingRate",
    "Hz",
    "no polling-rate value",
    {0x8060, 0x8061},
    &DeviceRuntimeOrchestrator::acceptedPollingRateRequest,
    &DeviceRuntimeOrchestrator::beginPollingWrite,
    &DeviceRuntimeOrchestrator::isCurrentPollingWrite,
    &DeviceRuntimeOrchestrator::abandonPollingWrite,
    &DeviceRuntimeOrchestrator::beginPollingRead,
    &DeviceRuntimeOrchestrator::isCurrentPollingRead,
    &DeviceRuntimeOrchestrator::activePollingWriteGeneration_,
    Field::activePollingWriteGeneration,
    static_cast<asio::awaitable<void> (DeviceRuntimeControlling::*)(int64_t)>(
        &DeviceRuntimeControlling::setPollingRate),
    static_cast<asio::awaitable<void> (DeviceRuntimeControlling::*)(int64_t, std::string, int64_t)>(
        &DeviceRuntimeControlling::setPollingRate),
    &reportedPollingRate,
    &DeviceModel::setCurrentPollingRate,
    &DeviceModel::setPollingRateHz,
    &DeviceModel::setSupportedPollingRates,
    &DeviceModel::setPollingCapabilityLoadState,
    &DeviceModel::setPollingApplyStatus,
    &DeviceModel::pollingApplyStatus,
    &DeviceModel::currentPollingRate,
    &DeviceModel::pollingRateHz,
};

asio::awaitable<std::optional<int64_t>> DeviceRuntimeOrchestrator::setDPI(int64_t dpi) {
    // Only a weak reference goes into the coroutine, so an outstanding write does not keep the
    // orchestrator alive.
    return writeVerified(weak_from_this(), VerifiedSetting::dpi, dpi);
}

asio::awaitable<std::optional<int64_t>> DeviceRuntimeOrchestrator::setPollingRate(int64_t hz) {
    return writeVerified(weak_from_this(), VerifiedSetting::pollingRate, hz);
}

asio::awaitable<void> DeviceRuntimeOrchestrator::readDPI() {
    return readSetting(weak_from_this(), VerifiedSetting::dpi);
}

asio::awaitable<void> DeviceRuntimeOrchestrator::readPollingRate() {
    return readSetting(weak_from_this(), VerifiedSetting::pollingRate);
}

asio::awaitable<void> DeviceRuntimeOrchestrator::restoreButtonsForTermination() {
    // The runtime pointer is a by-value coroutine parameter, so the restore keeps the runtime
    // alive until it finishes.
    return restoreDivertedButtons(runtime_);
}

std::optional<int64_t> DeviceRuntimeOrchestrator::acceptedDPIRequest(int64_t requested) {
    // `std::clamp` requires front ≤ back, so the list is expected in ascending order. Example with
    // values [400, 800, 1600]: 100 becomes 400, 5000 becomes 1600, and 1000 is refused with a
    // message naming 1000.
    const auto values = device_->validDPIValues();
    if (values.empty()) {
        device_->setDpiApplyStatus(
            SettingApplyStatus::unsupported("This device did not report adjustable DPI values."));
        return std::nullopt;
    }
    // Past either end the request goes to that end; between two reported values it is refused.
    const auto clamped = std::clamp(requested, values.front(), values.back());
    if (std::find(values.begin(), values.end(), clamped) == values.end()) {
        device_->setDpiApplyStatus(
            SettingApplyStatus::unsupported(fmt::format("{} DPI is not reported by this device.", requested)));
        return std::nullopt;
    }
    return clamped;
}

std::optional<int64_t> DeviceRuntimeOrchestrator::acceptedPollingRateRequest(int64_t requested) {
    const auto& rates = device_->supportedPollingRates();
    // Only an exact match is accepted, with no clamping. An empty list refuses every rate.
    if (std::find(rates.begin(), rates.end(), requested) == rates.end()) {
        device_->setPollingApplyStatus(
            SettingApplyStatus::unsupported(fmt::format("{} Hz is not reported by this device.", requested)));
        return std::nullopt;
    }
    return requested;
}

asio::awaitable<std::optional<int64_t>>
DeviceRuntimeOrchestrator::writeVerified(Weak weak, const VerifiedSetting& setting, int64_t requested) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    TelemetryWriteOperation operation;
    int64_t value = 0;
    if (const auto self = weak.lock()) {
        const auto accepted = (self.get()->*setting.accept)(requested);
        if (!accepted) co_return std::nullopt;
        value = *accepted;
        // The write is registered before the status becomes applying. `operation.generation`
        // identifies it in every later check.
        operation = (self.get()->*setting.beginWrite)();
        (self->device_.get()->*setting.setStatus)(SettingApplyStatus::applying());
        runtime = self->runtime_;
    } else {
        co_return std::nullopt;
    }

    // The exception is kept rather than handled inside the `catch`, because the failure path below
    // awaits a read, and `co_await` may not appear in a handler.
    std::exception_ptr failure;
    try {
        co_await writeToRuntime(weak, setting, value, operation);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed write shows the value the mouse has: the page's control goes back to it, so that a
    // click on the requested value again is a new write and not a click on the selected one.
    const auto showMouseValue = [&setting](DeviceModel& device, std::optional<int64_t> reported) {
        if (reported) (device.*setting.setReadBack)(*reported);
        const auto readBack = (device.*setting.readBack)();
        if (readBack && *readBack != (device.*setting.current)()) (device.*setting.setCurrent)(*readBack);
    };
    // Only a failure this write reported, with no newer write taking over since.
    const auto failureStands = [&setting](DeviceRuntimeOrchestrator& self) {
        // `finishFailedWrite` clears the active generation only for the current failing write. An
        // empty generation together with a failed status therefore means no newer write has begun.
        return !(self.*setting.activeWriteGeneration) &&
               ((*self.device_).*setting.status)().kind == SettingApplyStatus::Kind::failed;
    };
    if (failure) {
        if (const auto self = weak.lock()) {
            self->finishFailedWrite(setting, operation, failure);
            if (!failureStands(*self)) co_return std::nullopt;
        } else {
            co_return std::nullopt;
        }
        // The read uses the runtime copied earlier, with no lock held, so the stand is checked
        // again afterwards.
        const auto reported = co_await setting.readReported(*runtime);
        if (const auto self = weak.lock(); self && failureStands(*self))
            showMouseValue(*self->device_, reported.current);
        co_return std::nullopt;
    }

    // A write that a newer one, a stop or another device session overtook publishes nothing.
    const auto stillCurrent = [&setting, &operation](DeviceRuntimeOrchestrator& self) {
        // A write that is no longer current is dropped, so its status is handled by `dropWrite`.
        if ((self.*setting.isCurrentWrite)(operation)) return true;
        self.dropWrite(setting, operation.generation);
        return false;
    };
    if (const auto self = weak.lock(); !self || !stillCurrent(*self)) co_return std::nullopt;
    // Currency is checked before the read and again after it, because the read awaits and anything
    // can overtake it meanwhile.
    const auto reported = co_await setting.readReported(*runtime);
    const auto self = weak.lock();
    if (!self || !stillCurrent(*self)) co_return std::nullopt;

    auto& device = *self->device_;
    // The supported list is updated even when the value does not match.
    if (reported.values) (device.*setting.setSupported)(*reported.values);
    // Example: requested 1600 and read back 1600 gives confirmed. Read back 800 gives "Requested
    // 1600 DPI, but read back 800 DPI.". Nothing read back gives "...but read back no DPI value.".
    if (reported.current == value) {
        (device.*setting.setCurrent)(value);
        (device.*setting.setReadBack)(value);
        (device.*setting.setStatus)(SettingApplyStatus::confirmed());
        self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
        self->clearActiveWrite(setting, operation.generation);
        co_return value;
    }
    const auto readBack =
        reported.current ? fmt::format("{} {}", *reported.current, setting.unit) : std::string(setting.missingReadBack);
    (device.*setting.setStatus)(
        SettingApplyStatus::failed(fmt::format("Requested {} {}, but read back {}.", value, setting.unit, readBack)));
    showMouseValue(device, reported.current);
    // The status stays failed, and the generation is cleared only if it is still this write's.
    self->clearActiveWrite(setting, operation.generation);
    co_return std::nullopt;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::writeToRuntime(Weak weak, const VerifiedSetting& setting,
                                                                int64_t value, TelemetryWriteOperation operation) {
    // The target and session the user sees now, before anything can change them.
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    std::optional<std::string> target;
    std::optional<int64_t> session;
    Clock* clock = nullptr;
    if (const auto self = weak.lock()) {
        target = self->device_->activeGraphTargetID();
        session = self->device_->activeGraphSessionGeneration();
        runtime = self->runtime_;
        clock = &self->clock_;
    } else {
        // With the orchestrator gone, the write counts as superseded.
        throw DeviceError::operationSuperseded();
    }

    std::exception_ptr failure;
    try {
        co_await (runtime.get()->*setting.write)(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Only receiver-not-found, with a target known beforehand, earns the retry. Every other
    // failure propagates unchanged.
    if (!target || !DeviceError::holds(failure, DeviceError::Kind::receiverNotFound)) std::rethrow_exception(failure);

    co_await sleepFor(*clock, targetedRetryDelay);
    co_await checkCancellation();
    const auto inventory = co_await runtime->deviceInventorySnapshot();
    co_await checkCancellation();

    // Only the target the user saw, still connected and still the runtime's active one; in the
    // session the user saw, unless a paired target's session moved on under the same id.
    bool writable = false;
    if (const auto self = weak.lock(); self && inventory.graph) {
        const auto& graph = *inventory.graph;
        // A session generation that was unknown before the write never counts as the same session.
        const bool sameSession = session && session == graph.sessionGeneration;
        const bool pairedTarget = target->find(pairedTargetMarker) != std::string::npos;
        // The target must still be the graph's active one, be connected, and still own this write.
        // The session must be unchanged unless the id carries the paired marker.
        writable = graph.sessionGeneration && graph.activeTargetID == target && isConnectedNode(graph, *target) &&
                   (sameSession || pairedTarget) && (self.get()->*setting.isCurrentWrite)(operation);
    }
    if (!writable) throw DeviceError::operationSuperseded();
    // The retry uses the session generation the inventory reports now, not the one captured before
    // the write.
    const auto sessionGeneration = *inventory.graph->sessionGeneration;
    co_await (runtime.get()->*setting.writeToTarget)(value, *target, sessionGeneration);
    co_return;
}

void DeviceRuntimeOrchestrator::finishFailedWrite(const VerifiedSetting& setting,
                                                  const TelemetryWriteOperation& operation,
                                                  const std::exception_ptr& failure) {
    // A superseded or cancelled write is dropped without any error message.
    const bool overtaken =
        DeviceError::holds(failure, DeviceError::Kind::operationSuperseded) || exceptionIs<CancellationError>(failure);
    if (overtaken || !(this->*setting.isCurrentWrite)(operation)) {
        dropWrite(setting, operation.generation);
        return;
    }
    // Otherwise the error becomes the orchestrator's message and the model's failed status, and it
    // is logged.
    const auto text = errorText(failure);
    changes_.assign(errorMessage_, text, Field::errorMessage);
    (device_.get()->*setting.setStatus)(SettingApplyStatus::failed(text));
    clearActiveWrite(setting, operation.generation);
    log().error("{} failed: {}", setting.operationName, text);
}

void DeviceRuntimeOrchestrator::dropWrite(const VerifiedSetting& setting, int64_t generation) {
    (this->*setting.abandonWrite)(generation);
    // A stop or a wake recovery clears the active write without ending it. With no write left in
    // flight, a status still `applying` is this write's: it falls back as its abandon would have.
    auto& device = *device_;
    const bool writeInFlight = (this->*setting.activeWriteGeneration).has_value();
    // Example: the status is applying and a stop cleared the active generation. The status then
    // goes to idle and current reverts to the last read-back. If another write is in flight,
    // nothing is touched.
    if (writeInFlight || (device.*setting.status)().kind != SettingApplyStatus::Kind::applying) return;
    (device.*setting.setStatus)(SettingApplyStatus::idle());
    const auto readBack = (device.*setting.readBack)();
    if (readBack && *readBack != (device.*setting.current)()) (device.*setting.setCurrent)(*readBack);
}

void DeviceRuntimeOrchestrator::clearActiveWrite(const VerifiedSetting& setting, int64_t generation) {
    auto& active = this->*setting.activeWriteGeneration;
    // Example: active is 5 and generation is 4, so the newer write keeps its slot.
    if (active == generation) changes_.assign(active, std::nullopt, setting.activeWriteField);
}

asio::awaitable<void> DeviceRuntimeOrchestrator::readSetting(Weak weak, const VerifiedSetting& setting) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    std::optional<TelemetryReadOperation> read;
    if (const auto self = weak.lock()) {
        read = (self.get()->*setting.beginRead)();
        runtime = self->runtime_;
    } else {
        co_return;
    }
    // No read while a write of the setting is in flight: the write reads back itself.
    if (!read) co_return;
    const auto reported = co_await setting.readReported(*runtime);
    // The read's result is dropped on cancellation, on destruction, or when a newer read replaced
    // it.
    const bool cancelled = co_await isTaskCancelled();
    const auto self = weak.lock();
    if (cancelled || !self || !(self.get()->*setting.isCurrentRead)(*read)) co_return;

    auto& device = *self->device_;
    // Example: a disconnected device clears the supported list. A connected device with a runtime
    // error and no list also clears it. A connected device with no error and no list keeps the old
    // list.
    const bool connected = device.isConnected();
    if (connected && reported.current) {
        (device.*setting.setCurrent)(*reported.current);
        (device.*setting.setReadBack)(*reported.current);
    }
    if (connected && reported.values) {
        (device.*setting.setSupported)(*reported.values);
    } else if (device.runtimeError() || !connected) {
        (device.*setting.setSupported)({});
    }
    (device.*setting.setLoadState)(device.capabilityLoadState(setting.featureIDs, reported.values.has_value()));
    // The callback is copied out before it is called.
    if (const auto callback = self->onProfileCapabilitiesChanged_) callback();
    co_return;
}

} // namespace korvel

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/state/AppState.h"
#include "Korvel/state/MouseAccelerationServicing.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "concurrency/Cancellation.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <utility>

namespace korvel {

namespace {

constexpr const char* accelerationUnsupportedText =
    "The desktop did not report pointer acceleration support for this mouse.";

// The system may round what it stores; a read-back this close is the requested value.
constexpr double accelerationReadbackTolerance = 0.01;

std::string accelerationReadbackText(double requested, const std::optional<double>& readBack) {
    return fmt::format("Requested {:.2f}, but read back {}.", requested,
                       readBack ? fmt::format("{:.2f}", *readBack) : std::string("no acceleration value"));
}

} // namespace

asio::awaitable<void> AppState::applyDPI(int64_t dpi) {
    auto body = writeDPI(dpi);
    co_await runSettingFlow("dpi", std::move(body));
}

asio::awaitable<void> AppState::applyPollingRate(int64_t hz) {
    auto body = writePollingRate(hz);
    co_await runSettingFlow("polling_rate", std::move(body));
}

asio::awaitable<void> AppState::applyWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) {
    auto body = writeWheelMode(mode, threshold);
    co_await runSettingFlow("wheel_mode", std::move(body));
}

asio::awaitable<void> AppState::applyPointerAcceleration(double acceleration) {
    auto body = writePointerAcceleration(acceleration);
    co_await runSettingFlow("acceleration", std::move(body));
}

void AppState::refreshPointerAccelerationReadback() {
    const auto state = accelerationService_->readAccelerationState();
    device_->setSupportsPointerAcceleration(state.isSupported);
    device_->setCurrentAcceleration(state.value);
    // The active profile keeps its own value: only a confirmed change rewrites it.
    if (state.value) profile_->setAcceleration(*state.value);
}

asio::awaitable<void> AppState::runSettingFlow(std::string category, asio::awaitable<std::string> body) {
    // The page's task may be the last owner; the state lives until the flow has reported.
    const auto self = shared_from_this();
    const auto startedAt = observabilityClock_->now();
    const auto span = observability_->startSpan(KorvelPerformanceOperation::deviceSettingWrite);
    const auto outcome = co_await std::move(body);
    observability_->finishSpan(span, korvelPerformanceOutcome(outcome).value_or(KorvelPerformanceOutcome::failed));
    trackSettingChange(category, outcome, startedAt);
}

asio::awaitable<std::string> AppState::writeDPI(int64_t dpi) {
    const auto write = beginUserValueWrite(dpiWriteInFlight_, dpi);
    const auto applied = co_await deviceRuntime_->setDPI(dpi);
    bool cancelled = false;
    if (!applied) cancelled = co_await isTaskCancelled();
    // Settled before it is forgotten: an apply in between would take the profile's older value.
    auto outcome = settleDeviceValueWrite(applied, cancelled, device_->dpiApplyStatus() == SettingApplyStatus::idle(),
                                          &AppProfile::dpi);
    endUserValueWrite(dpiWriteInFlight_, write);
    co_return outcome;
}

asio::awaitable<std::string> AppState::writePollingRate(int64_t hz) {
    const auto write = beginUserValueWrite(pollingRateWriteInFlight_, hz);
    const auto applied = co_await deviceRuntime_->setPollingRate(hz);
    bool cancelled = false;
    if (!applied) cancelled = co_await isTaskCancelled();
    auto outcome = settleDeviceValueWrite(
        applied, cancelled, device_->pollingApplyStatus() == SettingApplyStatus::idle(), &AppProfile::pollingRateHz);
    endUserValueWrite(pollingRateWriteInFlight_, write);
    co_return outcome;
}

uint64_t AppState::beginUserValueWrite(std::optional<UserValueWrite>& inFlight, int64_t value) {
    inFlight = UserValueWrite{++nextUserValueWriteIdentity_, value};
    return inFlight->identity;
}

void AppState::endUserValueWrite(std::optional<UserValueWrite>& inFlight, uint64_t identity) {
    if (inFlight && inFlight->identity == identity) inFlight.reset();
}

std::string AppState::settleDeviceValueWrite(const std::optional<int64_t>& applied, bool taskCancelled, bool statusIdle,
                                             int64_t AppProfile::*field) {
    if (!applied) {
        // The orchestrator resets the status to idle when it drops a stale write; any other status
        // is this write's failure or a newer write of the same setting.
        return taskCancelled || statusIdle ? "cancelled" : "failed";
    }
    if (!profile_->activeProfile()) return "unavailable";
    const auto value = *applied;
    synchroniseActiveProfile([field, value](AppProfile& profile) { profile.*field = value; });
    return "succeeded";
}

asio::awaitable<std::string> AppState::writeWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) {
    // Application profiles carry no wheel mode: nothing to store.
    const auto applied = co_await deviceRuntime_->setWheelMode(mode, threshold);
    co_return applied ? "succeeded" : "failed";
}

asio::awaitable<std::string> AppState::writePointerAcceleration(double requested) {
    // A model that already shows support is trusted; the write itself fails if that is stale.
    const bool supported =
        device_->supportsPointerAcceleration() || accelerationService_->readAccelerationState().isSupported;
    if (!supported) {
        device_->setAccelerationApplyStatus(SettingApplyStatus::unsupported(accelerationUnsupportedText));
        co_return "unsupported";
    }
    device_->setAccelerationApplyStatus(SettingApplyStatus::applying());
    try {
        accelerationService_->writeAcceleration(requested);
    } catch (const std::exception& error) {
        device_->setAccelerationApplyStatus(SettingApplyStatus::failed(error.what()));
        co_return "failed";
    }
    const auto state = accelerationService_->readAccelerationState();
    device_->setSupportsPointerAcceleration(state.isSupported);
    if (!state.isSupported) {
        device_->setAccelerationApplyStatus(SettingApplyStatus::unsupported(accelerationUnsupportedText));
        co_return "unsupported";
    }
    // Written so that a value that is not a number never counts as a match.
    if (!state.value || !(std::fabs(*state.value - requested) < accelerationReadbackTolerance)) {
        device_->setAccelerationApplyStatus(
            SettingApplyStatus::failed(accelerationReadbackText(requested, state.value)));
        co_return "readback_failed";
    }
    const double readBack = *state.value;
    device_->setCurrentAcceleration(readBack);
    profile_->setAcceleration(readBack);
    synchroniseActiveProfile([readBack](AppProfile& profile) { profile.acceleration = readBack; });
    device_->setAccelerationApplyStatus(SettingApplyStatus::confirmed());
    co_return "succeeded";
}

void AppState::synchroniseActiveProfile(const std::function<void(AppProfile&)>& change) {
    if (const auto& active = profile_->activeProfile()) {
        auto changed = *active;
        change(changed);
        profile_->updateProfile(std::move(changed));
    }
    refreshDeviceMirrors();
}

} // namespace korvel

/*
 * Carries out the orchestrator's reads and writes of wheel, button, profile and receiver settings
 * through the device runtime, and copies the results into the device model. Reads go through
 * readInCurrentSession, which returns the orchestrator only when the task was not cancelled and
 * the operation context is still the one the read began in, so a late answer for another device is
 * dropped. Writes go through callRuntimeReportingFailure, which turns a thrown error into the
 * error message; on success each write reads back what it changed before clearing that message.
 * refreshCapabilitiesAfterHydration chains the reads in a fixed order and checks for a cancel
 * between each.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/Cancellation.h"
#include "platform/log/Logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace korvel {

namespace {

// The display name used in apply-status messages; a value outside the switch gives an empty name.
std::string wheelModeName(WheelModeSetting mode) {
    switch (mode) {
    case WheelModeSetting::freeSpin: return "Free spin";
    case WheelModeSetting::smartShift: return "SmartShift";
    case WheelModeSetting::ratcheted: return "Ratchet";
    }
    return "";
}

} // namespace

// Returns the value read and, only when the value still applies, a strong reference to the
// orchestrator; callers treat a null second member as a value to discard. When the orchestrator is
// already gone, no runtime call is made and the value is default-constructed.
template <typename T>
asio::awaitable<std::pair<T, std::shared_ptr<DeviceRuntimeOrchestrator>>>
DeviceRuntimeOrchestrator::readInCurrentSession(Weak weak, asio::awaitable<T> (DeviceRuntimeControlling::*read)()) {
    std::pair<T, std::shared_ptr<DeviceRuntimeOrchestrator>> result;
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    DeviceOperationContext context;
    if (const auto self = weak.lock()) {
        // The context is taken before the call, so a target switch during the await makes the
        // comparison below fail.
        context = self->currentOperationContext();
        runtime = self->runtime_;
    } else {
        co_return result;
    }
    // The runtime is held strongly here, so the read can finish even if the orchestrator goes
    // away; only the model update is skipped then.
    auto pending = ((*runtime).*read)();
    result.first = co_await std::move(pending);
    const bool cancelled = co_await isTaskCancelled();
    auto self = weak.lock();
    if (!cancelled && self && self->currentOperationContext() == context) result.second = std::move(self);
    co_return result;
}

// MARK: Wheel

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshWheelState() { return refreshWheelState(weak_from_this()); }

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshWheelState(Weak weak) {
    const auto [state, self] = co_await readInCurrentSession(std::move(weak), &DeviceRuntimeControlling::wheelState);
    if (!self) co_return;
    auto& device = *self->device_;
    // A connected, error-free device that reports nothing new keeps what it showed.
    const bool keepsShownState = !device.runtimeError() && device.isConnected();
    // Mode and supported modes are cleared only when the device is disconnected or in error;
    // threshold, high-resolution scroll and inversion are always taken as reported.
    if (state.currentMode) {
        device.setWheelMode(state.currentMode);
    } else if (!keepsShownState) {
        device.setWheelMode(std::nullopt);
    }
    device.setWheelModeThreshold(state.threshold);
    if (state.supportedModes) {
        device.setSupportedWheelModes(*state.supportedModes);
    } else if (!keepsShownState) {
        device.setSupportedWheelModes({});
    }
    device.setHiResScrollEnabled(state.hiResScrollEnabled);
    device.setScrollInverted(state.scrollInverted);
    co_return;
}

asio::awaitable<std::optional<WheelModeSetting>>
DeviceRuntimeOrchestrator::setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) {
    return setWheelMode(weak_from_this(), mode, threshold);
}

asio::awaitable<std::optional<WheelModeSetting>>
DeviceRuntimeOrchestrator::setWheelMode(Weak weak, WheelModeSetting mode, std::optional<int64_t> threshold) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    DeviceOperationContext context;
    uint64_t write = 0;
    if (const auto self = weak.lock()) {
        auto& device = *self->device_;
        const auto available = device.availableWheelModes();
        // A mode the device does not offer is refused without a runtime call and reported as
        // unsupported; the caller gets no mode back.
        if (std::find(available.begin(), available.end(), mode) == available.end()) {
            device.setWheelModeApplyStatus(
                SettingApplyStatus::unsupported(wheelModeName(mode) + " is not reported by this device."));
            co_return std::nullopt;
        }
        // The write belongs to the session it starts in: after a target switch the runtime's wheel
        // state describes another device, and its read-back must not confirm this write there.
        context = self->currentOperationContext();
        // Each write gets a larger number; only the write still equal to latestWheelWrite_ may
        // later change the shown mode or release the applying status.
        write = ++self->latestWheelWrite_;
        device.setWheelModeApplyStatus(SettingApplyStatus::applying());
        runtime = self->runtime_;
    } else {
        co_return std::nullopt;
    }

    // The error is kept rather than handled here, so the orchestrator can be locked again and the
    // session checked before it is reported.
    std::exception_ptr failure;
    try {
        co_await runtime->setWheelMode(mode, threshold);
    } catch (...) {
        failure = std::current_exception();
    }
    if (const auto self = weak.lock()) {
        // After a target switch during the write, neither its error nor its confirmation belongs
        // to the current device; the status is only released from applying.
        if (self->currentOperationContext() != context) {
            self->endSupersededWheelWrite(write);
            co_return std::nullopt;
        }
        if (failure) {
            const auto text = errorText(failure);
            self->changes_.assign(self->errorMessage_, std::optional<std::string>(text), Field::errorMessage);
            self->device_->setWheelModeApplyStatus(SettingApplyStatus::failed(text));
            log().error("setWheelMode failed: {}", text);
        }
    } else {
        co_return std::nullopt;
    }
    if (failure) {
        // The page's control goes back to the mode the mouse has, so that the same click retries.
        const auto state = co_await runtime->wheelState();
        const bool cancelled = co_await isTaskCancelled();
        const auto self = weak.lock();
        // The shown mode goes back only for the newest write in the same session, and only when
        // the device reports a mode.
        if (!cancelled && self && self->currentOperationContext() == context && write == self->latestWheelWrite_ &&
            state.currentMode) {
            self->device_->setWheelMode(state.currentMode);
        }
        co_return std::nullopt;
    }

    // A call that did not throw is not taken as success: the mode is confirmed only by reading it
    // back.
    const auto state = co_await runtime->wheelState();
    const auto self = weak.lock();
    if (!self) co_return std::nullopt;
    if (self->currentOperationContext() != context) {
        self->endSupersededWheelWrite(write);
        co_return std::nullopt;
    }
    auto& device = *self->device_;
    if (state.supportedModes) device.setSupportedWheelModes(*state.supportedModes);
    // Example: asking for Free spin and reading back Ratchet gives "Requested Free spin, but read
    // back Ratchet." and the control shows Ratchet again when no newer write followed.
    if (state.currentMode != mode) {
        const auto readBack = state.currentMode ? wheelModeName(*state.currentMode) : std::string("no wheel mode");
        device.setWheelModeApplyStatus(
            SettingApplyStatus::failed("Requested " + wheelModeName(mode) + ", but read back " + readBack + "."));
        if (state.currentMode && write == self->latestWheelWrite_) device.setWheelMode(state.currentMode);
        co_return std::nullopt;
    }
    // The device's threshold, not the requested one: it may round or clamp it.
    device.setWheelMode(mode);
    device.setWheelModeThreshold(state.threshold);
    device.setHiResScrollEnabled(state.hiResScrollEnabled);
    device.setScrollInverted(state.scrollInverted);
    device.setWheelModeApplyStatus(SettingApplyStatus::confirmed());
    // A confirmed write also clears an error message left by earlier failures.
    self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
    co_return mode;
}

void DeviceRuntimeOrchestrator::endSupersededWheelWrite(uint64_t write) {
    // A newer wheel write owns the status; otherwise nothing will ever move it on from `applying`.
    if (write != latestWheelWrite_) return;
    // Only an applying status is reset; a failed or confirmed status set since then stays.
    if (device_->wheelModeApplyStatus().kind == SettingApplyStatus::Kind::applying) {
        device_->setWheelModeApplyStatus(SettingApplyStatus::idle());
    }
}

// MARK: Buttons

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshButtonControls() {
    return refreshButtonControls(weak_from_this());
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshButtonControls(Weak weak) {
    const auto [controls, self] =
        co_await readInCurrentSession(std::move(weak), &DeviceRuntimeControlling::buttonMappingsSnapshot);
    if (!self) co_return;
    auto& device = *self->device_;
    // An empty list from a connected, error-free device is a read that found nothing yet.
    if (controls.empty() && !device.runtimeError() && device.isConnected()) co_return;
    device.applyButtonControls(controls);
    co_return;
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::setButtonRemap(int64_t controlID, std::optional<int64_t> targetCID,
                                                                bool diverted) {
    // The call is wrapped so that changeButton can run it with the shared failure reporting.
    RuntimeCall call = [controlID, targetCID, diverted](DeviceRuntimeControlling& runtime) {
        return runtime.setButtonRemap(controlID, targetCID, diverted);
    };
    return changeButton(weak_from_this(), std::move(call), "setButtonRemap");
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::restoreButtonDefault(int64_t controlID) {
    RuntimeCall call = [controlID](DeviceRuntimeControlling& runtime) {
        return runtime.restoreButtonDefault(controlID);
    };
    return changeButton(weak_from_this(), std::move(call), "restoreButtonDefault");
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::changeButton(Weak weak, RuntimeCall call,
                                                              std::string_view operationName) {
    // No prefix is given: a failure sets the error message but not the device's runtime error.
    auto run = callRuntimeReportingFailure(weak, std::move(call), std::string(operationName), std::nullopt);
    const bool succeeded = co_await std::move(run);
    if (!succeeded) co_return false;
    // The controls are read again, so the model shows what the device holds rather than what was
    // asked.
    co_await refreshButtonControls(weak);
    if (const auto self = weak.lock()) self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
    co_return true;
}

// MARK: Profiles

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshRuntimeProfiles() {
    return refreshRuntimeProfiles(weak_from_this());
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshRuntimeProfiles(Weak weak) {
    const bool cancelledAtStart = co_await isTaskCancelled();
    if (const auto self = weak.lock()) {
        // The application's profiles, when it provides them, are the device's profiles.
        if (self->profileInfoProvider_) {
            if (cancelledAtStart) co_return;
            // Called through a copy, so the stored provider can be replaced while it runs.
            const auto provider = self->profileInfoProvider_;
            self->device_->setRuntimeProfiles(provider().profiles);
            co_return;
        }
    } else {
        co_return;
    }
    // Without a provider, the profiles come from the runtime and are dropped when the session
    // changed during the read.
    auto [profiles, self] = co_await readInCurrentSession(std::move(weak), &DeviceRuntimeControlling::runtimeProfiles);
    if (!self) co_return;
    self->device_->setRuntimeProfiles(std::move(profiles));
    co_return;
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::applyProfile(DeviceProfile profile,
                                                              std::optional<ProfileApplyContext> context) {
    return applyProfile(weak_from_this(), std::move(profile), std::move(context));
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::applyProfile(Weak weak, DeviceProfile profile,
                                                              std::optional<ProfileApplyContext> context) {
    if (const auto self = weak.lock()) {
        if (context) {
            // A profile bound to an earlier device session must not reach the device of this one.
            self->updateDeviceSessionEpoch();
            if (context->activeTargetID != self->device_->activeGraphTargetID() ||
                context->deviceSessionEpoch != self->deviceSessionEpoch_) {
                co_return false;
            }
        }
    } else {
        co_return false;
    }
    RuntimeCall call = [profile = std::move(profile)](DeviceRuntimeControlling& runtime) {
        return runtime.applyProfile(profile);
    };
    auto run = callRuntimeReportingFailure(weak, std::move(call), "applyProfile", std::nullopt);
    const bool succeeded = co_await std::move(run);
    if (!succeeded) co_return false;
    // DPI, polling rate and buttons are read back in that order, and the error message is cleared
    // only after these reads.
    co_await readDPIIntoModel(weak);
    co_await readPollingRateIntoModel(weak);
    co_await refreshButtonControls(weak);
    if (const auto self = weak.lock()) self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
    co_return true;
}

// MARK: Capability follow-up

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshCapabilitiesAfterHydration() {
    return refreshCapabilitiesAfterHydration(weak_from_this());
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshCapabilitiesAfterHydration(Weak weak) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    if (const auto self = weak.lock()) {
        runtime = self->runtime_;
    } else {
        co_return;
    }
    // Every read waits for the runtime to finish hydrating capabilities; the order DPI, polling
    // rate, wheel, buttons, profiles is fixed, and a cancel between any two stops the rest.
    co_await runtime->waitForCapabilityHydration();
    bool cancelled = false;
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await readDPIIntoModel(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await readPollingRateIntoModel(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await refreshWheelState(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await refreshButtonControls(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await refreshRuntimeProfiles(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    // The callback runs only when every read completed without a cancel.
    if (const auto self = weak.lock()) {
        // A copy: the callback may replace itself.
        if (const auto callback = self->onCapabilitiesApplied_) callback();
    }
    co_return;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::readDPIIntoModel(Weak weak) {
    // The read holds the orchestrator weakly; this frame lets go of it before the wait too.
    std::optional<asio::awaitable<void>> read;
    // self is released at the end of this statement, so this frame does not keep the orchestrator
    // alive across the await.
    if (const auto self = weak.lock()) read.emplace(self->readDPI());
    if (!read) co_return;
    co_await std::move(*read);
    co_return;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::readPollingRateIntoModel(Weak weak) {
    std::optional<asio::awaitable<void>> read;
    // As with DPI: the strong reference ends before the await.
    if (const auto self = weak.lock()) read.emplace(self->readPollingRate());
    if (!read) co_return;
    co_await std::move(*read);
    co_return;
}

// MARK: Receiver commands

asio::awaitable<bool> DeviceRuntimeOrchestrator::openReceiverPairing(uint8_t timeoutSeconds) {
    RuntimeCall call = [timeoutSeconds](DeviceRuntimeControlling& runtime) {
        return runtime.openReceiverPairing(timeoutSeconds);
    };
    // Receiver operations pass a failure prefix, so a failure also becomes the device's runtime
    // error.
    return runReceiverOperation(weak_from_this(), "openReceiverPairing", "Could not open receiver pairing",
                                std::move(call));
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::closeReceiverPairing() {
    RuntimeCall call = [](DeviceRuntimeControlling& runtime) { return runtime.closeReceiverPairing(); };
    return runReceiverOperation(weak_from_this(), "closeReceiverPairing", "Could not close receiver pairing",
                                std::move(call));
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::unpairReceiverDevice(uint8_t slot) {
    return unpairReceiverDevice(weak_from_this(), slot);
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::unpairReceiverDevice(Weak weak, uint8_t slot) {
    // A receiver has six pairing slots, 1 to 6.
    if (slot < 1 || slot > 6) {
        // An out-of-range slot, such as 0 or 7, is reported like a runtime failure, and the
        // runtime is never called.
        if (const auto self = weak.lock()) {
            const auto text = fmt::format("Invalid receiver slot {}.", slot);
            self->changes_.assign(self->errorMessage_, std::optional<std::string>(text), Field::errorMessage);
            self->device_->setRuntimeError(text);
        }
        co_return false;
    }
    RuntimeCall call = [slot](DeviceRuntimeControlling& runtime) { return runtime.unpairReceiverDevice(slot); };
    auto run = runReceiverOperation(weak, "unpairReceiverDevice", "Could not unpair receiver device", std::move(call));
    const bool succeeded = co_await std::move(run);
    if (!succeeded) co_return false;
    // On top of the device list that runReceiverOperation read, the runtime snapshot is read
    // again.
    co_await refreshRuntimeSnapshot(weak, false);
    co_return true;
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::runReceiverOperation(Weak weak, std::string name,
                                                                      std::string failureText, RuntimeCall operation) {
    auto run = callRuntimeReportingFailure(weak, std::move(operation), std::move(name), std::move(failureText));
    const bool succeeded = co_await std::move(run);
    if (!succeeded) co_return false;
    // The error message is cleared only after the device list has been read again.
    co_await refreshDeviceList(weak);
    if (const auto self = weak.lock()) self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
    co_return true;
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::callRuntimeReportingFailure(Weak weak, RuntimeCall call,
                                                                             std::string operationName,
                                                                             std::optional<std::string> failurePrefix) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    if (const auto self = weak.lock()) {
        runtime = self->runtime_;
    } else {
        co_return false;
    }
    std::exception_ptr failure;
    // The call sits inside the try, so an exception thrown while creating the awaitable is handled
    // the same as one thrown while awaiting it.
    try {
        auto pending = call(*runtime);
        co_await std::move(pending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    const auto text = errorText(failure);
    if (const auto self = weak.lock()) {
        // Example: prefix "Could not close receiver pairing" with error text E is shown as "Could
        // not close receiver pairing: E"; with no prefix only E is shown.
        const auto shown = failurePrefix ? *failurePrefix + ": " + text : text;
        self->changes_.assign(self->errorMessage_, std::optional<std::string>(shown), Field::errorMessage);
        if (failurePrefix) self->device_->setRuntimeError(shown);
    }
    // The failure is logged even when the orchestrator is gone and nothing is shown.
    log().error("{} failed: {}", operationName, text);
    co_return false;
}

} // namespace korvel

/*
 * Reads, writes and restores the reporting of a mouse's reprogrammable controls (the remap target
 * and whether the control is diverted) through HID++ feature requests. A read asks for the control
 * count, then the info for each index, then each control's reporting. The result is cached in
 * buttonMappings_ and, keyed by device identity and index, in divertedTargets_, whose snapshot is
 * published under a mutex for readers off the strand. Public setters move onto the strand and run
 * writeButtonReporting under the device mutation gate. There each write is validated against the
 * control list, sent through RemapButtonUseCase, read back, and rolled back on a mismatch. At
 * termination, terminationCleanupStarted_ makes queued caller writes refuse, and every diverted
 * control of the active target and of remembered targets is reset to default.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/Actor.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "features/RemapButtonUseCase.h"
#include "hid/ExceptionText.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPParsing.h"

#include <algorithm>
#include <exception>

namespace korvel {

namespace button_operations {

constexpr uint16_t featureID = HIDPPConstants::reprogrammableControlsFeatureID;
// Function numbers of the reprogrammable-controls feature: the count, the info for one index, and
// the reporting of one control id.
constexpr uint8_t getCount = 0;
constexpr uint8_t getCidInfo = 1;
constexpr uint8_t getCidReporting = 2;

HIDReport request(const DeviceOperationContext& context, uint8_t featureIndex, uint8_t function,
                  std::vector<uint8_t> params = {}) {
    return FAPRequest::build(context.deviceIndex, featureIndex, function, 1, params);
}

// The params of a reply of the addressed device that is no error reply.
std::optional<std::vector<uint8_t>> usableParams(const HIDReport& reply, uint8_t deviceIndex) {
    // A reply for another device index, or one that fails to parse, gives no params, just like an
    // error reply.
    const auto response = FAPResponse::parse(reply, deviceIndex);
    if (!response || response->isError) return std::nullopt;
    return response->params;
}

void throwHIDPP10Error(const HIDReport& reply, uint8_t deviceIndex) {
    // Only an HID++ 1.0 error reply throws. Any other reply passes through unchanged.
    if (const auto error = HIDPP10ErrorResponse::parse(reply, deviceIndex)) throw *error;
}

HIDReport reportingRequest(const DeviceOperationContext& context, uint8_t featureIndex, uint16_t controlID) {
    // The control id goes big-endian, so 0x00C3 is sent as {0x00, 0xC3}.
    return request(context, featureIndex, getCidReporting,
                   {static_cast<uint8_t>(controlID >> 8), static_cast<uint8_t>(controlID & 0xFF)});
}

// The reporting of a usable reply; none for an unusable or short one.
std::optional<HIDPPParsing::ControlReporting> reportingOf(const HIDReport& reply, uint8_t deviceIndex) {
    const auto params = usableParams(reply, deviceIndex);
    return params ? HIDPPParsing::parseControlReporting(*params) : std::nullopt;
}

bool shows(const HIDPPParsing::ControlReporting& reporting, std::optional<int64_t> target, bool diverted) {
    // A reply without a remap compares equal to an empty target. So with target none and diverted
    // false, only a plain, undiverted control matches.
    const std::optional<int64_t> read =
        reporting.remappedTo ? std::optional<int64_t>(*reporting.remappedTo) : std::nullopt;
    return reporting.diverted == diverted && read == target;
}

std::optional<int64_t> targetOf(const ButtonReportingRollback& rollback) {
    return rollback.targetCID ? std::optional<int64_t>(*rollback.targetCID) : std::nullopt;
}

} // namespace button_operations

const Logger& DeviceRuntime::buttonsLogger() {
    static const Logger logger{"com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Buttons"};
    return logger;
}

asio::awaitable<std::optional<std::vector<ButtonInfo>>>
DeviceRuntime::readButtonControlInfos(DeviceOperationContext context, uint8_t featureIndex) {
    using namespace button_operations;
    auto countRequest = request(context, featureIndex, getCount);
    const auto countReply = co_await context.handle->sendReport(std::move(countRequest));
    // Checked after every awaited reply, so a reply that arrives after the target has been
    // replaced is not used.
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    const auto countParams = usableParams(countReply, context.deviceIndex);
    const auto count = countParams ? HIDPPParsing::parseControlCount(*countParams) : std::nullopt;
    // A zero count is treated like an unreadable one: the caller gets no list.
    if (!count || *count == 0) {
        buttonsLogger().error("Failed to read button control count");
        co_return std::nullopt;
    }
    co_await checkCancellation();
    buttonsLogger().info("Device has {} button controls", *count);

    std::vector<ButtonInfo> controls;
    // An index whose info does not parse is skipped, so the list can be shorter than the count.
    for (int index = 0; index < *count; ++index) {
        auto infoRequest = request(context, featureIndex, getCidInfo, {static_cast<uint8_t>(index)});
        const auto infoReply = co_await context.handle->sendReport(std::move(infoRequest));
        ensureOperationEpochsCurrent(context);
        ensureOperationContextCurrent(context);
        // An HID++ 1.0 error aborts the whole read, while an unparseable info only skips that
        // index.
        throwHIDPP10Error(infoReply, context.deviceIndex);
        const auto infoParams = usableParams(infoReply, context.deviceIndex);
        const auto info = infoParams ? HIDPPParsing::parseControlInfo(*infoParams) : std::nullopt;
        if (!info) continue;

        co_await checkCancellation();
        // An unusable reporting reply still adds the control, with no remap and the default
        // diversion.
        const auto reporting =
            reportingOf(co_await readControlReportingReply(context, featureIndex, static_cast<uint16_t>(info->cid)),
                        context.deviceIndex);

        co_await checkCancellation();
        ButtonInfo control;
        control.controlId = info->cid;
        control.name = HIDPPParsing::controlName(info->cid);
        control.taskId = info->tid;
        control.flags = info->flags;
        control.position = info->position;
        control.group = info->group;
        control.groupMask = info->gmask;
        control.additionalFlags = info->additionalFlags;
        if (reporting) {
            if (reporting->remappedTo) control.remappedTo = *reporting->remappedTo;
            control.isDiverted = reporting->diverted;
        }
        controls.push_back(std::move(control));
    }
    co_await checkCancellation();
    // Fills each control's compatible targets, which validateRemapTarget later requires.
    co_return ButtonInfo::assigningCompatibleTargets(controls);
}

asio::awaitable<HIDReport> DeviceRuntime::readControlReportingReply(DeviceOperationContext context,
                                                                    uint8_t featureIndex, uint16_t controlID) {
    using namespace button_operations;
    auto reply = co_await context.handle->sendReport(reportingRequest(context, featureIndex, controlID));
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    throwHIDPP10Error(reply, context.deviceIndex);
    co_return reply;
}

asio::awaitable<std::vector<ButtonInfo>> DeviceRuntime::readControlReportings(DeviceOperationContext context,
                                                                              uint8_t featureIndex,
                                                                              std::vector<ButtonInfo> controls,
                                                                              std::vector<int64_t> controlIDs) {
    using namespace button_operations;
    // Only the listed ids are re-read. The other controls are returned unchanged.
    for (auto& control : controls) {
        if (std::find(controlIDs.begin(), controlIDs.end(), control.controlId) == controlIDs.end()) continue;
        const auto reporting = reportingOf(
            co_await readControlReportingReply(context, featureIndex, static_cast<uint16_t>(control.controlId)),
            context.deviceIndex);

        co_await checkCancellation();
        // Cleared first, so an unusable reply leaves "no remap, not diverted" rather than the
        // stale values.
        control.remappedTo.reset();
        control.isDiverted = false;
        if (reporting) {
            if (reporting->remappedTo) control.remappedTo = *reporting->remappedTo;
            control.isDiverted = reporting->diverted;
        }
    }
    co_return controls;
}

asio::awaitable<std::vector<ButtonInfo>> DeviceRuntime::readButtonControls(DeviceOperationContext context) {
    const auto found = context.featureIndexCache.find(button_operations::featureID);
    if (found == context.featureIndexCache.end()) throw DeviceError::featureNotFound(button_operations::featureID);
    const uint8_t featureIndex = found->second;
    auto controls = co_await readButtonControlInfos(context, featureIndex);
    // A failed read becomes unexpectedResponse, which readButtonMappings treats as the device's
    // own answer.
    if (!controls) throw DeviceError::unexpectedResponse();
    ensureOperationEpochsCurrent(context);
    ensureOperationContextCurrent(context);
    co_return std::move(*controls);
}

asio::awaitable<void> DeviceRuntime::loadButtonCapabilities() {
    auto self = shared_from_this();
    std::function<asio::awaitable<void>()> body = [self] { return self->readButtonMappings(); };
    const std::function<void(const std::string&)> logNotStarted = [](const std::string& reason) {
        buttonsLogger().error("Button capability read was not started: {}", reason);
    };
    // The read runs under the mutation gate. If the gate does not start it, only the reason is
    // logged.
    co_await loadUnderMutationGate(std::move(body), logNotStarted);
    co_return;
}

asio::awaitable<void> DeviceRuntime::readButtonMappings() {
    std::exception_ptr failure;
    try {
        const auto context = makeOperationContext();
        auto controls = co_await readButtonControls(context);
        // Stored only when the whole read succeeds, and buttonMappings_ is kept otherwise.
        storeButtonMappings(context, std::move(controls));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        buttonsLogger().info("Read {} button mappings", buttonMappings_.size());
    } else if (DeviceError::holds(failure, DeviceError::Kind::operationSuperseded)) {
        buttonsLogger().debug("Discarded button mappings from a superseded target");
    } else {
        // A reply without a usable control list is the mouse's answer, not a lost one.
        if (DeviceError::holds(failure, DeviceError::Kind::unexpectedResponse)) {
            // Records that the controls feature answered, even though it gave no usable list.
            capabilityAnswers_.insert(button_operations::featureID);
        }
        buttonsLogger().error("Failed to read button mappings: {}", exceptionText(failure, "unknown error"));
    }
    co_return;
}

asio::awaitable<std::vector<ButtonInfo>> DeviceRuntime::buttonMappingsSnapshot() {
    auto read = [](std::shared_ptr<DeviceRuntime> self) -> asio::awaitable<std::vector<ButtonInfo>> {
        // Runs on the strand, so the copy never overlaps a write to the cache.
        co_return self->buttonMappings_;
    };
    auto operation = read(shared_from_this());
    auto controls = co_await runOn(strand_, std::move(operation));
    co_return controls;
}

asio::awaitable<void> DeviceRuntime::setButtonRemap(int64_t controlID, std::optional<int64_t> target, bool diverted) {
    auto operation = writeButtonReportingOnRuntime(shared_from_this(), controlID, target, diverted,
                                                   ButtonReportingWriteOrigin::callerWrite);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::setButtonReporting(int64_t controlID, std::optional<int64_t> target) {
    // Always writes an undiverted state, whatever the control's current diversion.
    auto operation = writeButtonReportingOnRuntime(shared_from_this(), controlID, target, false,
                                                   ButtonReportingWriteOrigin::callerWrite);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::restoreButtonDefault(int64_t controlID) {
    // The target and diversion passed here are ignored by the restore path, which asks for
    // neither.
    auto operation = writeButtonReportingOnRuntime(shared_from_this(), controlID, std::nullopt, false,
                                                   ButtonReportingWriteOrigin::restoreDefault);
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::writeButtonReportingOnRuntime(std::shared_ptr<DeviceRuntime> self,
                                                                   int64_t controlID, std::optional<int64_t> target,
                                                                   bool diverted, ButtonReportingWriteOrigin origin) {
    auto body = [self, controlID, target, diverted, origin] {
        return self->writeButtonReporting(controlID, target, diverted, origin);
    };
    co_await self->withDeviceMutationGate(true, std::move(body));
    co_return;
}

void DeviceRuntime::validateRemapTarget(int64_t controlID, std::optional<int64_t> target,
                                        const std::vector<ButtonInfo>& controls) {
    const auto isControl = [](int64_t id) {
        return [id](const ButtonInfo& control) { return control.controlId == id; };
    };
    const auto source = std::find_if(controls.begin(), controls.end(), isControl(controlID));
    // A control id missing from the list is rejected before anything is sent.
    if (source == controls.end()) throw DeviceError::settingRejected(2);
    // Clearing a remap is allowed for any known control.
    if (!target) return;
    // A target must both exist in the list and appear in the source's compatible ids.
    const bool listed = std::any_of(controls.begin(), controls.end(), isControl(*target));
    const auto& compatible = source->compatibleControlIds;
    if (!listed || std::find(compatible.begin(), compatible.end(), *target) == compatible.end()) {
        throw DeviceError::settingRejected(2);
    }
}

ButtonReportingRollback DeviceRuntime::currentReportingRollback(int64_t controlID,
                                                                const std::vector<ButtonInfo>& controls) {
    const auto control = std::find_if(controls.begin(), controls.end(),
                                      [controlID](const ButtonInfo& each) { return each.controlId == controlID; });
    if (control == controls.end()) throw DeviceError::settingRejected(2);
    ButtonReportingRollback rollback;
    // Ids are narrowed to 16 bits, the width the device uses.
    rollback.controlId = static_cast<uint16_t>(controlID);
    if (control->remappedTo) rollback.targetCID = static_cast<uint16_t>(*control->remappedTo);
    rollback.diverted = control->isDiverted;
    return rollback;
}

asio::awaitable<void> DeviceRuntime::writeButtonReporting(int64_t controlID, std::optional<int64_t> target,
                                                          bool diverted, ButtonReportingWriteOrigin origin) {
    // Only caller writes refuse during termination. Restores must still get through.
    const bool refusedOnTermination = origin == ButtonReportingWriteOrigin::callerWrite;
    if (refusedOnTermination && terminationCleanupStarted_) throw DeviceError::shuttingDown();
    const auto context = co_await makeFeatureOperationContext(button_operations::featureID);
    const auto& device = context.device;

    auto controls = buttonMappings_;
    // An empty cache is filled from the device for this write only. It is stored after the write
    // verifies.
    if (controls.empty()) {
        auto read = co_await readButtonControlInfos(device, context.featureIndex);
        ensureOperationEpochsCurrent(device);
        ensureOperationContextCurrent(device);
        if (refusedOnTermination && terminationCleanupStarted_) throw DeviceError::shuttingDown();
        if (!read) throw DeviceError::hidCommandFailed();
        controls = std::move(*read);
    }
    ensureOperationEpochsCurrent(device);
    ensureOperationContextCurrent(device);
    // The restore may have begun while this write waited for a reply.
    if (refusedOnTermination && terminationCleanupStarted_) throw DeviceError::shuttingDown();

    // Validation and the rollback snapshot both use the same control list that will be stored
    // afterwards.
    validateRemapTarget(controlID, target, controls);
    const auto rollback = currentReportingRollback(controlID, controls);
    const auto control = static_cast<uint16_t>(controlID);
    const std::optional<uint16_t> targetCID =
        target ? std::optional<uint16_t>(static_cast<uint16_t>(*target)) : std::nullopt;
    // Run by the use case just before a report leaves, so a target replaced during the awaits
    // stops the send.
    const RemapButtonUseCase::PreSendCheck check = [device] { ensureOperationEpochsCurrent(device); };
    const RemapButtonUseCase useCase;
    std::exception_ptr notSent;
    try {
        // Caller writes and default restores carry the rollback. The termination restore resets
        // without one.
        if (origin == ButtonReportingWriteOrigin::callerWrite) {
            co_await useCase.execute(control, targetCID, diverted, *device.handle, device.deviceIndex,
                                     context.featureIndex, check, rollback);
        } else if (origin == ButtonReportingWriteOrigin::restoreDefault) {
            co_await useCase.resetToDefault(control, rollback, *device.handle, device.deviceIndex, context.featureIndex,
                                            check);
        } else {
            co_await useCase.resetToDefault(control, *device.handle, device.deviceIndex, context.featureIndex, check);
        }
    } catch (const HIDAuthorizedReportNotSent& refused) {
        // Kept outside the catch and rethrown afterwards, so a refused send skips verification and
        // rollback.
        notSent = refused.underlying();
    }
    // Refused before it left: the check's own error, and nothing to undo.
    if (notSent) std::rethrow_exception(notSent);

    // The restores ask for no remap and no diversion, whatever the caller passed.
    const bool restores = origin != ButtonReportingWriteOrigin::callerWrite;
    const std::optional<int64_t> requestedTarget = restores ? std::nullopt : target;
    const bool requestedDiversion = !restores && diverted;
    // A termination restore never rolls back: its failure goes to performRestoreDivertedButtons,
    // which logs it per control.
    const bool undoesFailure = origin != ButtonReportingWriteOrigin::terminationRestore;
    co_await verifyButtonReporting(controlID, requestedTarget, requestedDiversion, std::move(controls), rollback,
                                   context, undoesFailure);
    co_return;
}

asio::awaitable<void> DeviceRuntime::verifyButtonReporting(int64_t controlID, std::optional<int64_t> target,
                                                           bool diverted, std::vector<ButtonInfo> controls,
                                                           ButtonReportingRollback rollback,
                                                           HIDFeatureOperationContext context, bool rollbackOnFailure) {
    using namespace button_operations;
    const auto& device = context.device;
    std::exception_ptr failure;
    try {
        ensureOperationEpochsCurrent(device);
        ensureOperationContextCurrent(device);
        const auto reporting = reportingOf(
            co_await readControlReportingReply(device, context.featureIndex, static_cast<uint16_t>(controlID)),
            device.deviceIndex);
        // A reply with no usable reporting counts as a failed write, just like a mismatch.
        if (!reporting) throw DeviceError::unexpectedResponse();
        ensureOperationEpochsCurrent(device);
        ensureOperationContextCurrent(device);
        if (!shows(*reporting, target, diverted)) throw DeviceError::unexpectedResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Only a verified write updates the cached entry for this control and stores the list.
        for (auto& control : controls) {
            if (control.controlId != controlID) continue;
            control.remappedTo = target;
            control.isDiverted = diverted;
        }
        storeButtonMappings(device, std::move(controls));
        co_return;
    }
    if (!rollbackOnFailure) std::rethrow_exception(failure);

    // A failed restore yields a rollbackFailed error that carries both the original failure text
    // and the restore failure text.
    const auto rollbackError = co_await restoreButtonRollback(context, rollback);
    if (rollbackError) throw DeviceError::rollbackFailed(exceptionText(failure, "unknown error"), *rollbackError);
    // The device is back where the write started: so is the cache, unless the target moved on.
    bool current = true;
    // A superseded target is not an error here. It only stops the old list from overwriting the
    // cache.
    try {
        ensureOperationEpochsCurrent(device);
        ensureOperationContextCurrent(device);
    } catch (const DeviceError&) {
        current = false;
    }
    // The list still holds the values from before the write, matching what the rollback put back.
    if (current) storeButtonMappings(device, std::move(controls));
    // The original failure is rethrown whether or not the cache was stored.
    std::rethrow_exception(failure);
    co_return;
}

asio::awaitable<std::optional<std::string>> DeviceRuntime::restoreButtonRollback(HIDFeatureOperationContext context,
                                                                                 ButtonReportingRollback rollback) {
    using namespace button_operations;
    const auto& device = context.device;
    std::optional<std::string> reason;
    const RemapButtonUseCase useCase;
    try {
        // Restore, then read back. A thrown error or a mismatch becomes the reason, and an empty
        // reason means the control is back.
        co_await useCase.restoreReporting(rollback, *device.handle, device.deviceIndex, context.featureIndex);
        auto readBack = reportingRequest(device, context.featureIndex, rollback.controlId);
        const auto reply = co_await device.handle->sendReport(std::move(readBack));
        throwHIDPP10Error(reply, device.deviceIndex);
        const auto reporting = reportingOf(reply, device.deviceIndex);
        if (!reporting || !shows(*reporting, targetOf(rollback), rollback.diverted)) {
            reason = DeviceError::unexpectedResponse().errorDescription();
        }
    } catch (...) {
        reason = exceptionText(std::current_exception(), "unknown error");
    }
    co_return reason;
}

asio::awaitable<void> DeviceRuntime::restoreDivertedButtonsForTermination() {
    auto operation = restoreDivertedButtonsOnRuntime(shared_from_this());
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::restoreDivertedButtonsOnRuntime(std::shared_ptr<DeviceRuntime> self) {
    // Before the wait for the gate, so that a caller write queued there refuses when its turn comes.
    self->terminationCleanupStarted_ = true;
    auto body = [self] { return self->performRestoreDivertedButtons(); };
    std::exception_ptr failure;
    try {
        co_await self->withDeviceMutationGate(true, std::move(body));
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        buttonsLogger().error("Failed to restore diverted buttons during termination: {}",
                              exceptionText(failure, "unknown error"));
    }
    co_return;
}

asio::awaitable<void> DeviceRuntime::performRestoreDivertedButtons() {
    // A receiver left open to pairing would pair a mouse nobody follows.
    co_await stopReceiverPairingForTermination();
    std::optional<std::pair<std::string, uint8_t>> active;
    std::exception_ptr activeFailure;
    // No mouse to ask (no receiver, or one with nothing paired or nothing on) and nothing known
    // diverted: there is nothing to restore, so nothing failed.
    const bool hasTarget = deviceHandle_ && (target_.isConnected || !target_.featureIndexCache.empty());
    const bool knowsDiverted = std::any_of(buttonMappings_.begin(), buttonMappings_.end(),
                                           [](const ButtonInfo& control) { return control.isDiverted; });
    if (!hasTarget && !knowsDiverted) {
        co_await restoreDivertedControlsOfOtherTargets(active);
        co_return;
    }
    try {
        const auto context = makeOperationContext();
        // Remembered so the pass over other targets skips the one handled here.
        if (context.deviceRef) active.emplace(context.deviceRef->identity(), context.deviceIndex);
        // Read afresh: the cache may not know what another program or a profile left diverted.
        auto controls = co_await readButtonControls(context);
        // Stored before the writes, so divertedTargets_ reflects the fresh read even if a write
        // fails.
        storeButtonMappings(context, controls);
        for (const auto& control : controls) {
            if (!control.isDiverted) continue;
            co_await checkCancellation();
            std::exception_ptr failure;
            try {
                // A successful restore stores the updated list through verifyButtonReporting,
                // shrinking this target's diverted entry.
                co_await writeButtonReporting(control.controlId, std::nullopt, false,
                                              ButtonReportingWriteOrigin::terminationRestore);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) continue;
            // Cancellation stops the pass. Any other failure is logged and the next control is
            // tried.
            if (exceptionIs<CancellationError>(failure)) std::rethrow_exception(failure);
            co_await checkCancellation();
            buttonsLogger().error("Could not restore diverted control {} during termination: {}", control.controlId,
                                  exceptionText(failure, "unknown error"));
        }
    } catch (...) {
        activeFailure = std::current_exception();
    }
    // A cancelled pass skips the other targets as well.
    if (activeFailure && exceptionIs<CancellationError>(activeFailure)) std::rethrow_exception(activeFailure);
    // A failure on the active target leaves the others to be tried.
    co_await restoreDivertedControlsOfOtherTargets(active);
    if (activeFailure) std::rethrow_exception(activeFailure);
    co_return;
}

void DeviceRuntime::storeButtonMappings(const DeviceOperationContext& context, std::vector<ButtonInfo> controls) {
    buttonMappings_ = std::move(controls);
    const auto featureIndex = context.featureIndexCache.find(button_operations::featureID);
    // Without a device reference or the feature's index, only buttonMappings_ changes and
    // divertedTargets_ is left as it was.
    if (!context.deviceRef || featureIndex == context.featureIndexCache.end()) return;
    const std::pair<std::string, uint8_t> key{context.deviceRef->identity(), context.deviceIndex};
    std::vector<uint16_t> diverted;
    for (const auto& control : buttonMappings_) {
        if (control.isDiverted) diverted.push_back(static_cast<uint16_t>(control.controlId));
    }
    // A target with nothing diverted is dropped, so divertedTargets_ only holds targets that still
    // need restoring.
    if (diverted.empty()) {
        divertedTargets_.erase(key);
    } else {
        divertedTargets_.insert_or_assign(
            key, DivertedTarget{*context.deviceRef, context.deviceIndex, featureIndex->second, std::move(diverted)});
    }
    publishDivertedTargets();
}

void DeviceRuntime::publishDivertedTargets() {
    std::vector<DivertedControls> published;
    for (const auto& [key, target] : divertedTargets_) {
        published.push_back(DivertedControls{key.first, target.deviceIndex, target.controlIDs});
    }
    // Built outside the lock and swapped in under it, because divertedControls can be called from
    // other threads.
    const std::lock_guard lock(publishedDivertedMutex_);
    publishedDiverted_ = std::move(published);
}

std::vector<TerminationButtonRestoring::DivertedControls> DeviceRuntime::divertedControls() const {
    const std::lock_guard lock(publishedDivertedMutex_);
    return publishedDiverted_;
}

asio::awaitable<void>
DeviceRuntime::restoreDivertedControlsOfOtherTargets(std::optional<std::pair<std::string, uint8_t>> active) {
    using namespace button_operations;
    // A copy: the map is not touched while the writes are under way.
    const auto targets = divertedTargets_;
    for (const auto& [key, target] : targets) {
        if (active == key) continue;
        co_await checkCancellation();
        std::shared_ptr<HIDDeviceHandle> handle;
        bool opened = false;
        // A slot on the receiver already open reuses its handle, which is then not closed here.
        if (deviceHandle_ && target_.activeDeviceRef == target.device) {
            // Another slot of the active receiver.
            handle = deviceHandle_;
        } else {
            const auto devices = hidManager_->currentDevices();
            const bool present = std::any_of(devices.begin(), devices.end(),
                                             [&](const auto& current) { return current.device == target.device; });
            // An absent device is skipped, and its entry stays in divertedTargets_.
            if (present) {
                try {
                    // A handle opened here is closed after its controls are tried.
                    handle = makeGatedHandle(hidManager_->openDevice(target.device), target.device.identity());
                    opened = true;
                } catch (...) {
                    buttonsLogger().error("Could not reach an earlier target during termination: {}",
                                          exceptionText(std::current_exception(), "unknown error"));
                }
            }
        }
        if (!handle) continue;

        DeviceOperationContext context;
        context.handle = handle;
        context.deviceIndex = target.deviceIndex;
        std::exception_ptr cancelled;
        std::vector<uint16_t> left;
        for (const auto controlID : target.controlIDs) {
            std::exception_ptr failure;
            try {
                co_await checkCancellation();
                const RemapButtonUseCase useCase;
                // No epoch check: these writes do not belong to the active operation context.
                const RemapButtonUseCase::PreSendCheck noCheck = [] {};
                co_await useCase.resetToDefault(controlID, *handle, target.deviceIndex, target.featureIndex, noCheck);
                auto readBack = reportingRequest(context, target.featureIndex, controlID);
                const auto reply = co_await handle->sendReport(std::move(readBack));
                throwHIDPP10Error(reply, target.deviceIndex);
                const auto reporting = reportingOf(reply, target.deviceIndex);
                // The read-back must show no remap and no diversion, or the control is kept as
                // left.
                if (!reporting || !shows(*reporting, std::nullopt, false)) throw DeviceError::unexpectedResponse();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) continue;
            // Cancellation stops this target's controls. The handle is closed before the
            // cancellation is rethrown.
            if (exceptionIs<CancellationError>(failure)) {
                cancelled = failure;
                break;
            }
            left.push_back(controlID);
            buttonsLogger().error("Could not restore diverted control {} during termination: {}", controlID,
                                  exceptionText(failure, "unknown error"));
        }
        if (opened) handle->close();
        if (cancelled) std::rethrow_exception(cancelled);
        // The entry shrinks to the controls that failed, or is removed when all were restored.
        if (left.empty()) {
            divertedTargets_.erase(key);
        } else {
            divertedTargets_.insert_or_assign(
                key, DivertedTarget{target.device, target.deviceIndex, target.featureIndex, std::move(left)});
        }
        publishDivertedTargets();
    }
    co_return;
}

} // namespace korvel

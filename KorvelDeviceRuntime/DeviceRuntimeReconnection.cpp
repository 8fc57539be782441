/*
 * Notices when a wireless target loses or regains its link, and restores it. parseDeviceLinkReport
 * turns a raw report into a link-down, link-up or reconfiguration request. handleDeviceLinkReport
 * filters these and starts at most one recovery task per slot on the strand. recoverLinkedDevice
 * checks the slot still holds the same pairing and asks, under the device mutation gate, whether
 * the mouse kept its settings; it then either stops or starts a new target session. The discovery
 * and session generations and the handle identity are captured before the first await, so a stale
 * recovery drops its result. Also handles capability retries with backoff and turns on receiver
 * notifications once per receiver.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "features/EnableReceiverNotificationsUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "hid/ExceptionText.h"
#include "hidpp/FAPRequest.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPParsing.h"

#include <algorithm>
#include <chrono>

namespace korvel {

namespace device_runtime_reconnection {

// In the receiver's short notification, byte 1 is the slot, byte 2 the notification code and byte
// 4 carries the link flags.
constexpr uint8_t shortReportID = 0x10;
constexpr uint8_t longReportID = HIDPPConstants::longReportID;
constexpr uint8_t connectionNotification = 0x41;
// The bit in byte 4 of the connection notification; when it is set, the link is down.
constexpr uint8_t linkNotEstablished = 0x40;
// This slot range applies only to parsing receiver notifications.
constexpr uint8_t firstSlot = 1;
constexpr uint8_t lastSlot = 6;
// Function 0 with software id 0: the device's own broadcast.
constexpr uint8_t broadcastFunction = 0x00;
// The value expected in byte 5 of the device's broadcast.
constexpr uint8_t reconfigurationNeeded = 0x01;
constexpr uint16_t boltReceiverProductID = HIDPPConstants::boltReceiverProductID;

constexpr uint16_t dpiFeatureID = HIDPPConstants::adjustableDPIFeatureID;
constexpr uint16_t reportRateFeatureID = HIDPPConstants::reportRateFeatureID;
constexpr uint16_t extendedReportRateFeatureID = HIDPPConstants::extendedReportRateFeatureID;
constexpr uint16_t controlsFeatureID = HIDPPConstants::reprogrammableControlsFeatureID;
// The function number that reads a control's reporting state, sent with this software ID.
constexpr uint8_t getControlReporting = 2;
constexpr uint8_t softwareID = 1;

// A mouse that asks to be configured again right after its link came back speaks of the same
// power-on: the recovery of that link-up already put the settings back.
constexpr auto sameReconnectionWindow = std::chrono::seconds(2);
// The retry delay doubles after each try: 5, 10, 20, 40, 80 and 160 s, then 300 s from then on,
// since 320 s is cut to the cap.
constexpr auto firstCapabilityRetry = std::chrono::seconds(5);
constexpr auto longestCapabilityRetry = std::chrono::minutes(5);

// Holds the runtime only while the recovery runs.
asio::awaitable<void> recover(std::weak_ptr<DeviceRuntime> weakSelf, uint8_t slot) {
    // If the runtime is already gone, nothing is recovered. Otherwise the locked pointer keeps it
    // alive until recoverLinkedDevice returns.
    auto self = weakSelf.lock();
    if (!self) co_return;
    co_await self->recoverLinkedDevice(slot);
    co_return;
}

} // namespace device_runtime_reconnection

namespace reconnection = device_runtime_reconnection;

const Logger& DeviceRuntime::reconnectionLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.Reconnection"};
    return logger;
}

std::optional<DeviceRuntime::DeviceLinkReport> DeviceRuntime::parseDeviceLinkReport(std::span<const uint8_t> report,
                                                                                    const DeviceReportRoute& route) {
    using namespace reconnection;
    // Both layouts read up to index 5, and shorter reports are rejected.
    if (report.size() < 7) return std::nullopt;
    if (route.isReceiver && report[0] == shortReportID && report[2] == connectionNotification &&
        report[1] >= firstSlot && report[1] <= lastSlot) {
        // For example, 0x40 in byte 4 means link down, and 0x00 means link up.
        const auto kind =
            (report[4] & linkNotEstablished) ? DeviceLinkReport::Kind::linkDown : DeviceLinkReport::Kind::linkUp;
        return DeviceLinkReport{report[1], kind};
    }
    // The direct path: a long report from the route's own device index, on its wireless status
    // feature, with function 0 and the reconfiguration value in byte 5.
    if (route.wirelessStatusFeatureIndex && report[0] == longReportID && report[1] == route.deviceIndex &&
        report[2] == *route.wirelessStatusFeatureIndex && report[3] == broadcastFunction &&
        report[5] == reconfigurationNeeded) {
        return DeviceLinkReport{route.deviceIndex, DeviceLinkReport::Kind::reconfigurationRequest};
    }
    return std::nullopt;
}

void DeviceRuntime::handleDeviceLinkReport(const DeviceLinkReport& report) {
    using Kind = DeviceLinkReport::Kind;
    // A link-down is acted on only for the connected, receiver-backed target in that slot; every
    // other link-down is ignored.
    const bool isTarget = target_.isConnected && target_.deviceIndex == report.deviceIndex;
    if (report.kind == Kind::linkDown) {
        if (!isTarget || !target_.activeTargetIsReceiverBacked) return;
        reconnectionLogger().info("Target in slot {} lost its link", report.deviceIndex);
        // Nothing more goes to the mouse until it is back; the pass then finds it gone.
        target_.isConnected = false;
        cancelPeriodicRefresh();
        deviceInventoryEvents_->publish();
        return;
    }
    // While an arrival request of our own is outstanding, every link-up on any slot is taken as
    // its answer and ignored.
    if (report.kind == Kind::linkUp && ownArrivalRequests_ > 0) {
        reconnectionLogger().debug("Slot {} announced in answer to the arrival request", report.deviceIndex);
        return;
    }
    // Example: a recovery at t, then a request at t + 1.5 s, is dropped; the same request at t + 3
    // s starts a recovery.
    if (report.kind == Kind::reconfigurationRequest && isTarget && lastLinkRecoveryAt_ &&
        continuousClock_->now() - *lastLinkRecoveryAt_ < reconnection::sameReconnectionWindow) {
        reconnectionLogger().info("Target in slot {} asked to be configured again right after its recovery",
                                  report.deviceIndex);
        return;
    }
    // The receiver's notification and the mouse's own request come together: one recovery.
    if (const auto running = linkRecoveries_.find(report.deviceIndex);
        running != linkRecoveries_.end() && !running->second.isFinished()) {
        return;
    }
    // A missing or finished entry is overwritten by a new task. The task runs on the strand, like
    // this handler.
    auto recovery = reconnection::recover(weak_from_this(), report.deviceIndex);
    linkRecoveries_.insert_or_assign(report.deviceIndex,
                                     spawnTask(asio::any_io_executor(strand_), std::move(recovery)));
}

asio::awaitable<void> DeviceRuntime::recoverLinkedDevice(uint8_t slot) {
    const auto handle = deviceHandle_;
    const auto device = target_.activeDeviceRef;
    // The handle and device ref are copied before any await, so a handle swapped meanwhile is
    // caught by stillTheTarget.
    if (!handle || !device || terminationCleanupStarted_) co_return;

    const bool targetsSlot =
        target_.activeTargetIsReceiverBacked && target_.deviceIndex == slot && target_.activePairingInfo.has_value();
    // A mouse reached directly keeps its node across a reconnection; only its request tells.
    const bool directTarget = !target_.activeTargetIsReceiverBacked && target_.isConnected &&
                              target_.productID.has_value() && target_.deviceIndex == slot;
    // Neither kind of target is in this slot. With no target connected, the whole receiver is
    // probed again. Otherwise, the slot is handled only if this receiver and slot held an earlier
    // target of this run.
    if (!targetsSlot && !directTarget) {
        if (!target_.isConnected) {
            reconnectionLogger().info("Slot {} is back with no target connected: probing the receiver", slot);
            reprobeActiveReceiver();
            co_return;
        }
        const std::pair<std::string, uint8_t> key{device->identity(), slot};
        if (!divertedTargets_.contains(key)) co_return;
        // An earlier target of this run: what it still had diverted goes back to normal.
        reconnectionLogger().info("Earlier target in slot {} is back: restoring its controls", slot);
        // The active target's receiver identity and slot are passed, so that target is left out of
        // the restore.
        co_await restoreOtherTargetsUnderGate({device->identity(), target_.deviceIndex});
        co_return;
    }

    // Captured before the first await. After each await, stillTheTarget compares them with the
    // live fields, so a rediscovery, a new session or a new handle ends the recovery.
    const auto generation = discoveryGeneration_;
    const auto session = targetSessionGeneration_;
    const auto stillTheTarget = [&] {
        return generation == discoveryGeneration_ && session == targetSessionGeneration_ && deviceHandle_ == handle &&
               target_.deviceIndex == slot;
    };
    if (targetsSlot) {
        // The expected pairing is copied because target_ can change while the read below is
        // suspended.
        const auto expected = *target_.activePairingInfo;
        const bool isBolt = target_.activeTransportProductID == reconnection::boltReceiverProductID;
        const ReadReceiverPairingInfoUseCase reader;
        // The cancellable copy lets a cancelled recovery leave the receiver's gate queue at once.
        const auto copy = GatedHIDDeviceHandle::cancellableCopy(handle);
        const auto inventory = co_await reader.slotInventory(*copy, slot, isBolt);
        const bool cancelled = co_await isTaskCancelled();
        // The recovery also stops if the pairing info was cleared while the read was suspended.
        if (cancelled || !stillTheTarget() || !target_.activePairingInfo) co_return;
        // The slot is unpaired or holds another device, so the target is dropped and adoption
        // starts over.
        if (!inventory.isPaired() || !isSamePairedDevice(expected, *inventory.record())) {
            reconnectionLogger().info("Slot {} holds another pairing now: adopting anew", slot);
            handleDeviceDisconnected();
            co_return;
        }
    }

    // A link seen going down means the mouse was away: what it forgot is written again. A link-up
    // alone, or the mouse's own request, may come from a wake that kept everything: look first.
    bool kept = false;
    // After a link-down, isConnected is false, so the comparison is skipped and kept stays false:
    // the session is always renewed.
    if (target_.isConnected) {
        kept = co_await targetKeptItsSettings();
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled || !stillTheTarget()) co_return;
    }
    // The timestamp is set whether settings were kept or not; it starts the window in which a
    // reconfiguration request is ignored.
    lastLinkRecoveryAt_ = continuousClock_->now();
    if (kept) {
        reconnectionLogger().info("Target in slot {} is back with its settings", slot);
        co_return;
    }
    renewTargetSession(target_.isConnected ? "is back without its settings" : "is back");
    co_return;
}

// The answer travels through a shared optional because the body runs inside the mutation gate. A
// cancellation is swallowed silently and other errors are logged. An unset answer reads as false,
// so any failure leads to renewal.
asio::awaitable<bool> DeviceRuntime::targetKeptItsSettings() {
    auto kept = std::make_shared<std::optional<bool>>();
    std::function<asio::awaitable<void>()> body = [self = shared_from_this(), kept] {
        return self->compareKeptSettings(kept);
    };
    try {
        co_await withDeviceMutationGate(true, std::move(body));
    } catch (const CancellationError&) {
    } catch (...) {
        reconnectionLogger().info("Could not check what the target kept: {}",
                                  exceptionText(std::current_exception(), "unknown error"));
    }
    co_return kept->value_or(false);
}

// Compares the DPI, the polling rate and one diverted control with the values remembered for them.
// Any mismatch sets false and returns at once. True is set only when at least one comparison ran
// and all matched; with nothing to compare, the answer is false.
asio::awaitable<void> DeviceRuntime::compareKeptSettings(std::shared_ptr<std::optional<bool>> kept) {
    using namespace reconnection;
    const auto context = makeOperationContext();
    const auto& features = context.featureIndexCache;
    bool compared = false;
    if (const auto dpi = features.find(dpiFeatureID); dpi != features.end() && currentDPI_) {
        const int64_t read = co_await readCurrentDPI(context, dpi->second);
        // Example: a remembered 1600 with 800 read back means the mouse lost its settings.
        if (read != *currentDPI_) {
            *kept = false;
            co_return;
        }
        compared = true;
    }
    if (pollingRateHz_ && supportedPollingFeatureID_) {
        const int64_t read = co_await readCurrentPollingRate(context);
        if (read != *pollingRateHz_) {
            *kept = false;
            co_return;
        }
        compared = true;
    }
    // One diverted control tells for all: a mouse that was reset diverts none.
    const auto controls = features.find(controlsFeatureID);
    const auto diverted = std::find_if(buttonMappings_.begin(), buttonMappings_.end(),
                                       [](const ButtonInfo& control) { return control.isDiverted; });
    if (controls != features.end() && diverted != buttonMappings_.end()) {
        // The control ID is sent high byte first; for example, 0x00C3 becomes {0x00, 0xC3}.
        const auto id = static_cast<uint16_t>(diverted->controlId);
        const std::vector<uint8_t> params{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
        auto request =
            FAPRequest::build(context.deviceIndex, controls->second, getControlReporting, softwareID, params);
        const auto reply = co_await context.handle->sendReport(std::move(request));
        const auto response = FAPResponse::parse(reply, context.deviceIndex);
        // An error reply or an unparsable one counts as not kept, like a control that is no longer
        // diverted.
        const auto reporting =
            response && !response->isError ? HIDPPParsing::parseControlReporting(response->params) : std::nullopt;
        if (!reporting || !reporting->diverted) {
            *kept = false;
            co_return;
        }
        compared = true;
    }
    *kept = compared;
    co_return;
}

void DeviceRuntime::renewTargetSession(const char* reason) {
    reconnectionLogger().info("Target in slot {} {}: a new session with what was learned of it", target_.deviceIndex,
                              reason);
    // The same target in a new session: whatever was written in the old one is gone from the mouse.
    ++targetSessionGeneration_;
    target_.isConnected = true;
    runtimeError_.reset();
    // Resetting the backoff lets a capability retry run immediately and then start again from 5 s.
    resetCapabilityRetry();
    startPeriodicRefresh();
    // If a retry was started, its hydration is left to make the announcement; otherwise the
    // announcement is made here at once.
    deviceInventoryEvents_->publish();
    // The application applies its profile once the capabilities are announced.
    if (!retryMissingCapabilitiesIfDue()) announceCapabilityHydrationCompleted();
}

asio::awaitable<void> DeviceRuntime::restoreOtherTargetsUnderGate(std::pair<std::string, uint8_t> active) {
    std::function<asio::awaitable<void>()> body = [self = shared_from_this(), active] {
        return self->restoreDivertedControlsOfOtherTargets(active);
    };
    try {
        // Any error from the gate or the restore is swallowed, so the recovery that awaits this
        // never fails because of it.
        auto restore = withDeviceMutationGate(true, std::move(body));
        co_await std::move(restore);
    } catch (...) {
        // Logged per control; what is left is tried again when that mouse comes back, or at the quit.
    }
    co_return;
}

void DeviceRuntime::reprobeActiveReceiver() {
    const auto device = target_.activeDeviceRef;
    if (!device) return;
    // Nothing happens if the HID manager no longer lists the active device.
    const auto devices = hidManager_->currentDevices();
    const auto current = std::find_if(devices.begin(), devices.end(),
                                      [&](const HIDManager::CurrentDevice& each) { return each.device == *device; });
    if (current == devices.end()) return;
    // The discovery in flight is replaced (the arrival handler cancels it).
    probingDeviceRefs_.erase(*device);
    handleDeviceConnected(current->productID, current->name, current->device, true, true, std::nullopt);
}

// A capability counts as missing when its feature is in the cache, no answer was recorded for it
// and its list is still empty. Either report-rate feature stands for the polling rate. With no
// connected target or no handle, nothing is missing.
bool DeviceRuntime::capabilitiesIncomplete() const {
    using namespace reconnection;
    const auto& features = target_.featureIndexCache;
    if (!target_.isConnected || !deviceHandle_) return false;
    const auto unanswered = [&](uint16_t feature) {
        return features.contains(feature) && !capabilityAnswers_.contains(feature);
    };
    if (unanswered(dpiFeatureID) && !dpiList_) return true;
    if ((unanswered(extendedReportRateFeatureID) || unanswered(reportRateFeatureID)) && !pollingRateList_) return true;
    return unanswered(controlsFeatureID) && buttonMappings_.empty();
}

void DeviceRuntime::resetCapabilityRetry() {
    capabilityRetryDelay_ = reconnection::firstCapabilityRetry;
    capabilityRetryNotBefore_.reset();
}

bool DeviceRuntime::retryMissingCapabilitiesIfDue() {
    if (!capabilitiesIncomplete()) return false;
    // A hydration still running reads them itself.
    if (capabilityHydrationTask_ && !capabilityHydrationTask_->isFinished()) return false;
    const auto now = continuousClock_->now();
    if (capabilityRetryNotBefore_ && now < *capabilityRetryNotBefore_) return false;
    // The next allowed time uses the current delay, and only then does the delay double. Tries at
    // t, t + 5 s and t + 15 s are the earliest possible.
    capabilityRetryNotBefore_ = now + capabilityRetryDelay_;
    reconnectionLogger().info("Target lacks capabilities: reading them again (next try in {} s at the earliest)",
                              std::chrono::duration_cast<std::chrono::seconds>(capabilityRetryDelay_).count());
    capabilityRetryDelay_ = std::min<Duration>(capabilityRetryDelay_ * 2, reconnection::longestCapabilityRetry);
    startOptionalCapabilityHydration(discoveryGeneration_, true);
    return true;
}

// Turns on connection notifications once per receiver identity. A failure is not recorded, so the
// next pass asks again.
asio::awaitable<void> DeviceRuntime::enableReceiverConnectionNotifications(std::shared_ptr<HIDDeviceHandle> handle,
                                                                           HIDDeviceRef device) {
    const auto key = device.identity();
    if (receiversReportingConnections_.contains(key)) co_return;
    const EnableReceiverNotificationsUseCase enable;
    const bool enabled = co_await enable.execute(*handle);
    if (!enabled) {
        reconnectionLogger().error("The receiver did not take its notification flags: asking again at the next "
                                   "pass; until then a mouse that comes back is noticed at the refresh only");
        co_return;
    }
    receiversReportingConnections_.insert(key);
    co_return;
}

} // namespace korvel

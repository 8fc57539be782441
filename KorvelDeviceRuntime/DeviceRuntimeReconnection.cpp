#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "concurrency/Cancellation.h"
#include "features/EnableReceiverNotificationsUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

namespace device_runtime_reconnection {

constexpr uint8_t shortReportID = 0x10;
constexpr uint8_t longReportID = HIDPPConstants::longReportID;
constexpr uint8_t connectionNotification = 0x41;
constexpr uint8_t linkNotEstablished = 0x40;
constexpr uint8_t firstSlot = 1;
constexpr uint8_t lastSlot = 6;
// Function 0 with software id 0: the device's own broadcast.
constexpr uint8_t broadcastFunction = 0x00;
constexpr uint8_t reconfigurationNeeded = 0x01;
constexpr uint16_t boltReceiverProductID = HIDPPConstants::boltReceiverProductID;

constexpr uint16_t dpiFeatureID = HIDPPConstants::adjustableDPIFeatureID;
constexpr uint16_t reportRateFeatureID = HIDPPConstants::reportRateFeatureID;
constexpr uint16_t extendedReportRateFeatureID = HIDPPConstants::extendedReportRateFeatureID;
constexpr uint16_t controlsFeatureID = HIDPPConstants::reprogrammableControlsFeatureID;

// Holds the runtime only while the recovery runs.
asio::awaitable<void> recover(std::weak_ptr<DeviceRuntime> weakSelf, uint8_t slot) {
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
    if (report.size() < 7) return std::nullopt;
    if (route.isReceiver && report[0] == shortReportID && report[2] == connectionNotification &&
        report[1] >= firstSlot && report[1] <= lastSlot) {
        const auto kind =
            (report[4] & linkNotEstablished) ? DeviceLinkReport::Kind::linkDown : DeviceLinkReport::Kind::linkUp;
        return DeviceLinkReport{report[1], kind};
    }
    if (route.wirelessStatusFeatureIndex && report[0] == longReportID && report[1] == route.deviceIndex &&
        report[2] == *route.wirelessStatusFeatureIndex && report[3] == broadcastFunction &&
        report[5] == reconfigurationNeeded) {
        return DeviceLinkReport{route.deviceIndex, DeviceLinkReport::Kind::reconfigurationRequest};
    }
    return std::nullopt;
}

void DeviceRuntime::handleDeviceLinkReport(const DeviceLinkReport& report) {
    const bool isTarget = target_.isConnected && target_.deviceIndex == report.deviceIndex;
    if (report.kind == DeviceLinkReport::Kind::linkDown) {
        if (!isTarget || !target_.activeTargetIsReceiverBacked) return;
        reconnectionLogger().info("Target in slot {} lost its link", report.deviceIndex);
        // Nothing more goes to the mouse until it is back; the pass then finds it gone.
        target_.isConnected = false;
        cancelPeriodicRefresh();
        deviceInventoryEvents_->publish();
        return;
    }
    if (report.kind == DeviceLinkReport::Kind::linkUp && isTarget) return;
    // The receiver's notification and the mouse's own request come together: one recovery.
    if (const auto running = linkRecoveries_.find(report.deviceIndex);
        running != linkRecoveries_.end() && !running->second.isFinished()) {
        return;
    }
    auto recovery = reconnection::recover(weak_from_this(), report.deviceIndex);
    linkRecoveries_.insert_or_assign(report.deviceIndex,
                                     spawnTask(asio::any_io_executor(strand_), std::move(recovery)));
}

asio::awaitable<void> DeviceRuntime::recoverLinkedDevice(uint8_t slot) {
    const auto handle = deviceHandle_;
    const auto device = target_.activeDeviceRef;
    if (!handle || !device || terminationCleanupStarted_) co_return;

    const bool targetsSlot =
        target_.activeTargetIsReceiverBacked && target_.deviceIndex == slot && target_.activePairingInfo.has_value();
    if (!targetsSlot) {
        if (!target_.isConnected) {
            reconnectionLogger().info("Slot {} is back with no target connected: probing the receiver", slot);
            reprobeActiveReceiver();
            co_return;
        }
        const std::pair<std::string, uint8_t> key{device->identity(), slot};
        if (!divertedTargets_.contains(key)) co_return;
        // An earlier target of this run: what it still had diverted goes back to normal.
        reconnectionLogger().info("Earlier target in slot {} is back: restoring its controls", slot);
        co_await restoreOtherTargetsUnderGate({device->identity(), target_.deviceIndex});
        co_return;
    }

    const auto generation = discoveryGeneration_;
    const auto expected = *target_.activePairingInfo;
    const bool isBolt = target_.activeTransportProductID == reconnection::boltReceiverProductID;
    const ReadReceiverPairingInfoUseCase reader;
    const auto copy = GatedHIDDeviceHandle::cancellableCopy(handle);
    const auto inventory = co_await reader.slotInventory(*copy, slot, isBolt);
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || generation != discoveryGeneration_ || deviceHandle_ != handle || target_.deviceIndex != slot ||
        !target_.activePairingInfo) {
        co_return;
    }
    if (!inventory.isPaired() || !isSamePairedDevice(expected, *inventory.record())) {
        reconnectionLogger().info("Slot {} holds another pairing now: adopting anew", slot);
        handleDeviceDisconnected();
        co_return;
    }

    reconnectionLogger().info("Target in slot {} is back: reading it again for a new session", slot);
    // The same target in a new session: whatever was written in the old one is gone from the mouse.
    ++targetSessionGeneration_;
    target_.isConnected = true;
    runtimeError_.reset();
    clearTelemetryState(false);
    const auto hydrationGeneration = prepareCapabilityHydration();
    co_await startCapabilityHydration(generation, AdoptionDeviceReference::hid(*device), hydrationGeneration);
    co_return;
}

asio::awaitable<void> DeviceRuntime::restoreOtherTargetsUnderGate(std::pair<std::string, uint8_t> active) {
    std::function<asio::awaitable<void>()> body = [self = shared_from_this(), active] {
        return self->restoreDivertedControlsOfOtherTargets(active);
    };
    try {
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
    const auto devices = hidManager_->currentDevices();
    const auto current = std::find_if(devices.begin(), devices.end(),
                                      [&](const HIDManager::CurrentDevice& each) { return each.device == *device; });
    if (current == devices.end()) return;
    // The discovery in flight is replaced (the arrival handler cancels it).
    probingDeviceRefs_.erase(*device);
    handleDeviceConnected(current->productID, current->name, current->device, true, true, std::nullopt);
}

bool DeviceRuntime::capabilitiesIncomplete() const {
    using namespace reconnection;
    const auto& features = target_.featureIndexCache;
    if (!target_.isConnected || !deviceHandle_) return false;
    if (features.contains(dpiFeatureID) && !dpiList_) return true;
    if ((features.contains(extendedReportRateFeatureID) || features.contains(reportRateFeatureID)) &&
        !pollingRateList_) {
        return true;
    }
    return features.contains(controlsFeatureID) && buttonMappings_.empty();
}

asio::awaitable<void> DeviceRuntime::enableReceiverConnectionNotifications(std::shared_ptr<HIDDeviceHandle> handle,
                                                                           HIDDeviceRef device) {
    const auto key = device.identity();
    if (receiversReportingConnections_.contains(key)) co_return;
    const EnableReceiverNotificationsUseCase enable;
    const bool enabled = co_await enable.execute(*handle);
    if (!enabled) {
        reconnectionLogger().error("The receiver did not take its notification flags: a mouse that comes back is "
                                   "noticed at the next refresh only");
        co_return;
    }
    receiversReportingConnections_.insert(key);
    co_return;
}

} // namespace korvel

#pragma once

#include "KorvelServices/BatteryResult.h"
#include "KorvelServices/ButtonControlEvent.h"
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/DPIResult.h"
#include "KorvelServices/DeviceListResult.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/DeviceSnapshotResult.h"
#include "KorvelServices/PollingRateResult.h"
#include "KorvelServices/ProfileInfo.h"
#include "KorvelServices/WakeRecoveryResult.h"
#include "KorvelServices/WheelModeResult.h"
#include "KorvelServices/WheelModeSetting.h"
#include "concurrency/AsyncStream.h"
#include "platform/identity/UUID.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The device runtime as the application reaches it. Every call waits for its turn on the
// runtime's executor; the state getters do no device I/O and never fail, the writes throw
// DeviceError (or the cancellation error).
class DeviceRuntimeControlling {
public:
    virtual ~DeviceRuntimeControlling() = default;

    // Starts watching for receivers and Bluetooth mice and returns once monitoring ends (stop, or
    // the event stream finished); the caller's cancellation does not end the wait. Throws the HID
    // manager's start error, with nothing started.
    virtual asio::awaitable<void> startMonitoring() = 0;
    // Ends monitoring: running work is abandoned, streams end, the device handle is closed and the
    // HID manager stops. The target's state and readings stay as they were.
    virtual asio::awaitable<void> stopMonitoring() = 0;
    // A new stream of the presses and releases of diverted controls, from now on; it keeps the
    // newest 64 undelivered events and ends only when monitoring stops.
    virtual asio::awaitable<AsyncStream<ButtonControlEvent>> buttonControlEvents() = 0;
    // Once an adoption in flight has finished: keeps the adopted target when it is still in place
    // (same device, and behind a receiver the same slot answering with the same pairing);
    // otherwise drops it and offers every present device again, the previous transport first, and
    // returns once a target is connected or every discovery it started has ended. A newer request
    // takes over; never fails.
    virtual asio::awaitable<void> requestManualRediscovery(UUID id) = 0;
    // Probes every present receiver again without replacing the adopted target; does not wait for
    // the discoveries. Never fails.
    virtual asio::awaitable<void> rescanConnectedReceivers() = 0;
    // Abandons the running discoveries when `id` is the current rediscovery; else nothing.
    virtual asio::awaitable<void> cancelManualRediscovery(UUID id) = 0;
    // The device list and the device graph, built from the present state.
    virtual asio::awaitable<DeviceListResult> deviceInventorySnapshot() = 0;
    virtual asio::awaitable<DeviceSnapshotResult> telemetrySnapshot() = 0;
    // Lets the receiver feature recovery try again at once, then refreshes the telemetry and
    // returns when that refresh has finished. Problems show in the runtime error, never as a failure.
    virtual asio::awaitable<void> refreshTelemetryNow() = 0;
    // A new stream of the number of completed capability hydrations, one value per completion; it
    // keeps every undelivered value, and a subscriber arriving after a completion gets the current
    // number at once. It ends when monitoring stops.
    virtual asio::awaitable<AsyncStream<int64_t>> capabilityHydrationEvents() = 0;
    // A new stream of inventory generations that keeps only the newest undelivered one; a
    // subscriber arriving after a change gets the current generation at once.
    virtual asio::awaitable<AsyncStream<int64_t>> deviceInventoryEvents() = 0;
    // Returns once no capability hydration is in progress any more (an announced one included), or
    // as soon as the calling task is cancelled; never throws.
    virtual asio::awaitable<void> waitForCapabilityHydration() = 0;
    virtual asio::awaitable<DPIResult> dpiState() = 0;
    virtual asio::awaitable<PollingRateResult> pollingRateState() = 0;
    virtual asio::awaitable<WheelModeResult> wheelState() = 0;
    virtual asio::awaitable<BatteryResult> batteryState() = 0;
    // The button controls as last read, in the device's order; no device I/O.
    virtual asio::awaitable<std::vector<ButtonInfo>> buttonMappingsSnapshot() = 0;
    // A summary of each stored profile, in stored order; no device I/O.
    virtual asio::awaitable<std::vector<ProfileInfo>> runtimeProfiles() = 0;
    // The DPI of sensor 0, clamped to the device's range when its DPI list is known.
    virtual asio::awaitable<void> setDPI(int64_t dpi) = 0;
    // The same, only while `targetID` is the active graph target and its session is still the
    // given one; otherwise DeviceError::operationSuperseded before anything is sent.
    virtual asio::awaitable<void> setDPI(int64_t dpi, std::string targetID, int64_t sessionGeneration) = 0;
    // The report rate in Hz, on the feature whose supported-rate list was read; settingRejected(2)
    // before anything is sent when the rate is not among its supported rates.
    virtual asio::awaitable<void> setPollingRate(int64_t hz) = 0;
    // The same, only while `targetID` is the active graph target and its session is still the
    // given one; otherwise DeviceError::operationSuperseded before anything is sent.
    virtual asio::awaitable<void> setPollingRate(int64_t hz, std::string targetID, int64_t sessionGeneration) = 0;
    // The SmartShift mode; the threshold (clamped to 1...49, 20 when absent) counts for smartShift only.
    virtual asio::awaitable<void> setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) = 0;
    // One control's remap target (none: no remap) and diversion, confirmed by reading it back; the
    // previous reporting is written back when the confirmation fails. settingRejected(2) before
    // anything is sent for an unknown control or a target outside its compatible controls;
    // shuttingDown once the termination restore has begun.
    virtual asio::awaitable<void> setButtonRemap(int64_t controlID, std::optional<int64_t> target, bool diverted) = 0;
    // setButtonRemap without diversion.
    virtual asio::awaitable<void> setButtonReporting(int64_t controlID, std::optional<int64_t> target) = 0;
    // The control back to no remap and no diversion; also during the termination restore.
    virtual asio::awaitable<void> restoreButtonDefault(int64_t controlID) = 0;
    // Makes the device in a receiver slot of the device graph ("target:<product>:slot<n>") the
    // active target. A failure leaves the previous target exactly as it was: shuttingDown,
    // noDeviceFound, operationSuperseded, or the error of opening another receiver.
    virtual asio::awaitable<void> selectTarget(std::string id) = 0;
    // Receiver pairing, on the receiver of the active target: receiverNotFound without one.
    // Lets a new device pair for `timeoutSeconds`; a failed open closes the lock again.
    virtual asio::awaitable<void> openReceiverPairing(uint8_t timeoutSeconds) = 0;
    // Also works once the termination restore has begun.
    virtual asio::awaitable<void> closeReceiverPairing() = 0;
    // Slots 1 to 6; unpairing the active target's slot leaves no target.
    virtual asio::awaitable<void> unpairReceiverDevice(uint8_t slot) = 0;
    // Writes what differs of a profile made for the active target, reads the whole profile back and
    // stores the readings; a failure undoes the writes. Saves nothing.
    virtual asio::awaitable<void> applyProfile(DeviceProfile profile) = 0;
    // Marks the first stored profile of that name active, saves the list and applies the profile;
    // a failed application saves the old list again. profileNotFound when no profile has the name.
    virtual asio::awaitable<void> switchProfile(std::string name) = 0;
    // After a system wake: supersedes everything in flight, restarts the HID manager and adopts
    // again, the previous target first. Throws operationSuperseded, the restart's error or the
    // cancellation error.
    virtual asio::awaitable<WakeRecoveryResult> recoverAfterSystemWake() = 0;
};

} // namespace korvel

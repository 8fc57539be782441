#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/WheelModeSetting.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class DeviceModel;
class DeviceRuntimeControlling;

// What the application state and the shell ask of the device orchestrator; the orchestrator is the
// one implementation, tests script their own. Main thread only.
class DeviceRuntimeOrchestrating {
public:
    using Callback = std::function<void()>;

    virtual ~DeviceRuntimeOrchestrating() = default;

    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual void restartPeriodicRefresh() = 0;

    virtual void setOnSnapshotApplied(Callback callback) = 0;
    virtual void setOnCapabilitiesApplied(Callback callback) = 0;
    virtual void setOnProfileCapabilitiesChanged(Callback callback) = 0;

    // Moves the epoch on when the target, its connection or its runtime session changed.
    virtual void updateDeviceSessionEpoch() = 0;
    virtual int64_t deviceSessionEpoch() const = 0;

    virtual const std::vector<DeviceInfo>& devices() const = 0;
    virtual const std::optional<DeviceGraphResult>& deviceGraph() const = 0;
    virtual bool isMonitoringActive() const = 0;
    virtual bool isRefreshing() const = 0;
    virtual DeviceRefreshFeedbackState refreshFeedback() const = 0;
    virtual const std::optional<std::string>& errorMessage() const = 0;
    virtual const std::shared_ptr<DeviceRuntimeControlling>& runtime() const = 0;
    virtual DeviceModel& device() const = 0;

    // None of these fails; each publishes only what is still current when the runtime answers.
    virtual asio::awaitable<bool> applyProfile(DeviceProfile profile, std::optional<ProfileApplyContext> context) = 0;
    virtual asio::awaitable<std::optional<int64_t>> setDPI(int64_t dpi) = 0;
    virtual asio::awaitable<std::optional<int64_t>> setPollingRate(int64_t hz) = 0;
    virtual asio::awaitable<std::optional<WheelModeSetting>> setWheelMode(WheelModeSetting mode,
                                                                          std::optional<int64_t> threshold) = 0;
    virtual asio::awaitable<DeviceRefreshResult> refresh(bool manual) = 0;
    virtual asio::awaitable<DeviceTargetSelectionOutcome> selectTarget(std::string id) = 0;
    virtual asio::awaitable<bool> setButtonRemap(int64_t controlID, std::optional<int64_t> targetCID,
                                                 bool diverted) = 0;
    virtual asio::awaitable<bool> restoreButtonDefault(int64_t controlID) = 0;
    virtual asio::awaitable<void> refreshButtonControls() = 0;
    virtual asio::awaitable<void> handleSystemWake() = 0;
    virtual asio::awaitable<void> restoreButtonsForTermination() = 0;

    // What the pages ask besides: the read-backs and the receiver commands. None fails.
    virtual asio::awaitable<void> refreshRuntimeSnapshot(bool reprobe) = 0;
    virtual asio::awaitable<void> readDPI() = 0;
    virtual asio::awaitable<void> readPollingRate() = 0;
    virtual asio::awaitable<bool> openReceiverPairing(uint8_t timeoutSeconds) = 0;
    virtual asio::awaitable<bool> closeReceiverPairing() = 0;
    virtual asio::awaitable<bool> unpairReceiverDevice(uint8_t slot) = 0;

    // Calls `observer` after any of the observed properties above changed (devices, graph,
    // monitoring, refreshing, feedback, error); the observation ends when the handle is dropped.
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] virtual Observation observeChanges(Callback observer) = 0;
};

} // namespace korvel

#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace korvel {

class AccessibilityTrustProviding;
class ButtonActionDispatching;
class DeviceModel;
class DeviceRuntimeControlling;
class DeviceRuntimeOrchestrating;
class ForegroundAppObserving;
class LaunchAtLoginModel;
class MouseAccelerationServicing;
class NotificationPermissionModel;
class PointerMotionObserving;
class SettingsModel;
class SystemPowerObserving;
struct ProfilesResult;

// What the orchestrator of the application state is built from.
struct OrchestratorParts {
    asio::any_io_executor mainExecutor;
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    std::shared_ptr<DeviceModel> device;
    std::shared_ptr<SettingsModel> settings;
    std::function<ProfilesResult()> profileInfoProvider;
    Duration manualRefreshTimeout;
};

// Builds the system implementation of each collaborator of the application state that the caller
// did not inject. The program uses the Linux one; tests pass fakes and a set that refuses to build.
class AppStateSystemServices {
public:
    virtual ~AppStateSystemServices() = default;

    // Reads the login registration once.
    virtual std::shared_ptr<LaunchAtLoginModel> makeLaunchAtLoginModel() = 0;
    virtual std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() = 0;
    // Over the standard user defaults, never over the store of the profiles.
    virtual std::shared_ptr<SettingsModel> makeStandardSettings() = 0;
    // Loads the stored device profiles.
    virtual std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() = 0;
    virtual std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() = 0;
    virtual std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() = 0;
    virtual std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() = 0;
    virtual std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() = 0;
    virtual std::shared_ptr<PointerMotionObserving> makePointerMotionObserver() = 0;
    virtual std::shared_ptr<AccessibilityTrustProviding> makeAccessibilityTrust() = 0;
    // The orchestrator's clock is continuous and its sleep has no tolerance.
    virtual std::shared_ptr<DeviceRuntimeOrchestrating> makeOrchestrator(OrchestratorParts parts) = 0;
};

} // namespace korvel

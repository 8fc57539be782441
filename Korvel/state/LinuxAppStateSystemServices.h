#pragma once

#include "Korvel/state/AppStateSystemServices.h"
#include "Korvel/state/HIDBackend.h"
#include "concurrency/GlobalQueue.h"

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvel {

class ContinuousClock;
class HIDAccessChecking;
class HidrawDeviceEnumerating;
class SuspendingClock;
class UUIDGenerating;
class UserDefaultsStoring;
class XdgURLOpener;

// The program's system implementations of the application state's collaborators on Linux: the
// device runtime over hidraw, the settings over the preferences file, notifications over D-Bus,
// actions through uinput and xdg-open, pointer motion from evdev, wakes from logind. It owns what
// they share (the global queue, the clocks, the HID back-end), so it must outlive everything it
// made. Main thread only.
class LinuxAppStateSystemServices final : public AppStateSystemServices {
public:
    // `standardDefaults` is the program's one store of the preferences file (openStandardDefaults),
    // shared with every other reader and writer of that file. Device and input nodes are looked
    // for under `devRoot`. `hidBackend` replaces the mice and receivers of hidraw and their access
    // check (the simulated devices of SimulatedHIDBackend); uinput and the input nodes stay.
    LinuxAppStateSystemServices(asio::any_io_executor mainExecutor,
                                std::shared_ptr<UserDefaultsStoring> standardDefaults,
                                std::filesystem::path devRoot = "/dev",
                                std::optional<HIDBackend> hidBackend = std::nullopt);
    ~LinuxAppStateSystemServices() override;

    LinuxAppStateSystemServices(const LinuxAppStateSystemServices&) = delete;
    LinuxAppStateSystemServices& operator=(const LinuxAppStateSystemServices&) = delete;

    // The preferences file under $XDG_CONFIG_HOME (or ~/.config); kept in memory, with a logged
    // error, when the environment names no folder for it.
    static std::shared_ptr<UserDefaultsStoring> openStandardDefaults();

    // Keeps counting through system sleep; lives as long as this object.
    Clock& continuousClock();
    // The Input Monitoring answers about the devices the runtime opens (the simulated ones'
    // own under a simulated back-end).
    std::shared_ptr<HIDAccessChecking> inputMonitoringAccess() const { return deviceAccess_; }

    // What the Accessibility trust provider made after this call shows when its settings are
    // asked for (the shell's window with the uinput rule); nothing while unset.
    void setShowInputAccessSettings(std::function<void()> show) { showInputAccessSettings_ = std::move(show); }

    // Over the autostart entry in $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
    std::shared_ptr<LaunchAtLoginModel> makeLaunchAtLoginModel() override;
    std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() override;
    std::shared_ptr<SettingsModel> makeStandardSettings() override;
    std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() override;
    std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() override;
    std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() override;
    std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() override;
    std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() override;
    std::shared_ptr<PointerMotionObserving> makePointerMotionObserver() override;
    std::shared_ptr<AccessibilityTrustProviding> makeAccessibilityTrust() override;
    std::shared_ptr<DeviceRuntimeOrchestrating> makeOrchestrator(OrchestratorParts parts) override;

private:
    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<UserDefaultsStoring> standardDefaults_;
    const std::filesystem::path devRoot_;
    // Before what runs on it (the clocks' timers, the runtime's work), so it is destroyed after them.
    GlobalQueue queue_;
    // The device runtime's calls that block for seconds (the HID manager's start and stop, the
    // profile file's saves), one at a time, so that they hold no thread of the global queue.
    GlobalQueue blockingWork_{1};
    // The autostart entry's writes: off the main thread, and never behind the device runtime's.
    GlobalQueue autostartWrites_{1};
    const std::shared_ptr<ContinuousClock> continuousClock_;
    const std::shared_ptr<SuspendingClock> suspendingClock_;
    const std::shared_ptr<UUIDGenerating> uuids_;
    const std::shared_ptr<HidrawDeviceEnumerating> hidrawNodes_;
    // The system's answers: Accessibility (uinput), and Input Monitoring without another back-end.
    const std::shared_ptr<HIDAccessChecking> access_;
    // The HID managers refer to it.
    const std::shared_ptr<HIDSystemProviding> hidSystem_;
    // The device runtime's Input Monitoring answers, about the devices of `hidSystem_`.
    const std::shared_ptr<HIDAccessChecking> deviceAccess_;
    // Confined to the main thread, as the permission model that opens addresses is.
    const std::shared_ptr<XdgURLOpener> urlOpener_;
    std::function<void()> showInputAccessSettings_;
};

} // namespace korvel

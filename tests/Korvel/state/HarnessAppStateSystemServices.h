/*
 * Supplies the application state's platform services to tests that run against a monitoring
 * harness. Most factory methods forward to an embedded FakeAppStateSystemServices. The device
 * runtime, the button-action dispatcher and the orchestrator are real objects built on the
 * harness's runtime, executor and clock. Button actions reach RecordingSyntheticInputPoster and
 * RecordingURLOpener, so a test can read what was posted or opened.
 */
#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/ButtonActionDispatcher.h"
#include "Korvel/profiles/SystemButtonActionExecutor.h"
#include "Korvel/state/AppStateSystemServices.h"
#include "concurrency/Sleep.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/input/RecordingSyntheticInputPoster.h"
#include "platform/urls/RecordingURLOpener.h"
#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <memory>
#include <utility>

namespace korvel::testing {

// The fakes of FakeAppStateSystemServices for the platform, with the real orchestrator over the
// parts it is given, the harness's runtime, and the real dispatcher and executor posting into a
// recording poster.
class HarnessAppStateSystemServices final : public AppStateSystemServices {
public:
    // The harness is held by reference and is not owned, so it must outlive this object and every
    // dispatcher or orchestrator made from it.
    HarnessAppStateSystemServices(MonitoringHarness& harness, std::shared_ptr<UserDefaultsStoring> standardDefaults)
        : fakes(std::move(standardDefaults)),
          harness_(harness) {}

    // Public so a test can reach the individual fakes and drive them, such as the power observer.
    FakeAppStateSystemServices fakes;
    std::shared_ptr<RecordingSyntheticInputPoster> input = std::make_shared<RecordingSyntheticInputPoster>();
    std::shared_ptr<RecordingURLOpener> urls = std::make_shared<RecordingURLOpener>();

    std::shared_ptr<LaunchAtLoginModel> makeLaunchAtLoginModel() override { return fakes.makeLaunchAtLoginModel(); }
    std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() override {
        return fakes.makeNotificationPermissionModel();
    }
    std::shared_ptr<SettingsModel> makeStandardSettings() override { return fakes.makeStandardSettings(); }
    // Returns the harness's own runtime, not a new one, so the state and the harness share one
    // device runtime.
    std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() override { return harness_.runtime; }
    std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() override {
        return fakes.makeAccelerationService();
    }
    std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() override {
        return fakes.makeForegroundAppObserver();
    }
    std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() override { return fakes.makeSystemPowerObserver(); }
    std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() override {
        // Runs on the harness's io executor and shared clock. The real executor posts into the
        // recording poster and URL opener held above.
        return SystemButtonActionDispatcher::create(harness_.platform.io.get_executor(), harness_.platform.sharedClock,
                                                    std::make_shared<SystemButtonActionExecutor>(input, urls));
    }
    std::shared_ptr<PointerMotionObserving> makePointerMotionObserver() override {
        return fakes.makePointerMotionObserver();
    }
    std::shared_ptr<AccessibilityTrustProviding> makeAccessibilityTrust() override {
        return fakes.makeAccessibilityTrust();
    }
    std::shared_ptr<DeviceRuntimeOrchestrating> makeOrchestrator(OrchestratorParts parts) override {
        // The sleep lambda captures this reference to the harness's clock, so each orchestrator's
        // sleeps advance on the harness's time.
        auto& clock = harness_.platform.clock;
        // Every orchestrator made here gets its own SequentialUUIDGenerator, separate from the one
        // the application state is given.
        return DeviceRuntimeOrchestrator::make(
            parts.mainExecutor, std::move(parts.runtime), std::move(parts.device), std::move(parts.settings),
            std::move(parts.profileInfoProvider), parts.manualRefreshTimeout, clock,
            [&clock](Duration duration) { return sleepFor(clock, duration); },
            std::make_shared<SequentialUUIDGenerator>());
    }

private:
    MonitoringHarness& harness_;
};

} // namespace korvel::testing

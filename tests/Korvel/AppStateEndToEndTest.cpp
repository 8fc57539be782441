// The application state over the real orchestrator, the real runtime and HID manager and the
// simulated bus: a Unifying receiver with one mouse in slot 2. Button actions run through the real
// dispatcher and executor into a recording input poster; the platform observers are fakes the test
// drives. Everything runs on the test's loop and virtual clock.
#include "Korvel/AppState.h"
#include "Korvel/ButtonActionDispatcher.h"
#include "Korvel/DeviceModel.h"
#include "Korvel/DeviceRuntimeOrchestrator.h"
#include "Korvel/ProfileModel.h"
#include "Korvel/SystemButtonActionExecutor.h"
#include "Korvel/UserDefaultsAppProfileStore.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/ProfilesResult.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/input/RecordingSyntheticInputPoster.h"
#include "platform/urls/RecordingURLOpener.h"
#include "sim/SimulatedMouse.h"
#include "tests/Korvel/AppStateFakes.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::app_state_end_to_end_test {
namespace {

using testing::FakeAppStateSystemServices;
using testing::MonitoringHarness;

constexpr const char* endToEndProfilesKey = "com.velkarin.korvel.profiles.v1";

// The fakes of FakeAppStateSystemServices for the platform, with the real orchestrator over the
// parts it is given, the harness's runtime, and the real dispatcher and executor posting into a
// recording poster.
class EndToEndSystemServices final : public AppStateSystemServices {
public:
    EndToEndSystemServices(MonitoringHarness& harness, std::shared_ptr<UserDefaultsStoring> standardDefaults)
        : fakes(std::move(standardDefaults)),
          harness_(harness) {}

    FakeAppStateSystemServices fakes;
    std::shared_ptr<RecordingSyntheticInputPoster> input = std::make_shared<RecordingSyntheticInputPoster>();
    std::shared_ptr<RecordingURLOpener> urls = std::make_shared<RecordingURLOpener>();
    std::shared_ptr<DeviceRuntimeOrchestrator> orchestrator;

    std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() override {
        return fakes.makeNotificationPermissionModel();
    }
    std::shared_ptr<SettingsModel> makeStandardSettings() override { return fakes.makeStandardSettings(); }
    std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() override { return harness_.runtime; }
    std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() override {
        return fakes.makeAccelerationService();
    }
    std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() override {
        return fakes.makeForegroundAppObserver();
    }
    std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() override { return fakes.makeSystemPowerObserver(); }
    std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() override {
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
        auto& clock = harness_.platform.clock;
        orchestrator = DeviceRuntimeOrchestrator::make(
            parts.mainExecutor, std::move(parts.runtime), std::move(parts.device), std::move(parts.settings),
            std::move(parts.profileInfoProvider), parts.manualRefreshTimeout, clock,
            [&clock](Duration duration) { return sleepFor(clock, duration); },
            std::make_shared<SequentialUUIDGenerator>());
        return orchestrator;
    }

private:
    MonitoringHarness& harness_;
};

class AppStateEndToEndTest : public ::testing::Test {
protected:
    AppStateEndToEndTest() { harness.plugReceiver(mouse); }

    // Stops what a test left running, so that no task holds the runtime when the harness goes.
    ~AppStateEndToEndTest() override {
        if (!state) return;
        if (state->deviceRuntime()->isMonitoringActive()) {
            state->stop();
            runUntil([this] { return !state->deviceRuntime()->isMonitoringActive(); });
        }
        state.reset();
        runPending();
    }

    // Stores the profiles before the application state loads them.
    void storeProfiles(const std::vector<AppProfile>& profiles) {
        UserDefaultsAppProfileStore(defaults, endToEndProfilesKey).save(profiles);
    }

    void makeState() {
        AppState::Injections injections;
        injections.observability = observability;
        state = AppState::make({harness.platform.io.get_executor(), system, &harness.platform.clock, uuids},
                               std::move(injections), defaults, endToEndProfilesKey, true);
    }

    // Runs the loop and the HID thread until `done` holds; the virtual clock moves to its next
    // deadline only when nothing else is left to run. False when `done` still fails after a minute
    // of virtual time, a safety net only.
    bool runUntil(const std::function<bool()>& done) {
        auto& platform = harness.platform;
        const auto limit = platform.clock.now() + std::chrono::minutes(1);
        while (!done()) {
            platform.syncHIDThread();
            platform.io.restart();
            if (platform.io.poll() > 0) continue;
            const auto next = platform.clock.nextDeadline();
            if (!next || *next > limit) return done();
            platform.clock.advanceTo(*next);
        }
        return true;
    }

    // Runs what is ready on the loop and the HID thread, without moving the clock.
    void runPending() {
        auto& platform = harness.platform;
        do {
            platform.syncHIDThread();
            platform.io.restart();
        } while (platform.io.poll() > 0);
    }

    // Connected to a target whose DPI and report-rate capabilities have loaded.
    bool deviceReady() const {
        const auto& device = *state->device();
        return device.isConnected() && device.activeGraphTargetID() &&
               device.dpiCapabilityLoadState() == DeviceCapabilityLoadState::loaded &&
               device.pollingCapabilityLoadState() == DeviceCapabilityLoadState::loaded;
    }

    MonitoringHarness harness;
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<EndToEndSystemServices> system =
        std::make_shared<EndToEndSystemServices>(harness, std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<testing::RecordingObservabilityClient> observability =
        std::make_shared<testing::RecordingObservabilityClient>();
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    std::shared_ptr<AppState> state;
};

TEST_F(AppStateEndToEndTest, StartsOverTheSimulatedMouseAndStopsWithoutKeepingItselfAlive) {
    makeState();
    ASSERT_TRUE(runUntil([this] { return deviceReady(); }));
    const auto& device = *state->device();
    EXPECT_TRUE(device.isConnected());
    ASSERT_TRUE(device.activeGraphTargetID().has_value());
    EXPECT_TRUE(device.activeGraphTargetID()->ends_with(":slot2")) << *device.activeGraphTargetID();
    EXPECT_EQ(device.dpiValue(), 1000) << "the mouse's own resolution";
    EXPECT_TRUE(state->deviceRuntime()->isMonitoringActive());

    state->stop();
    ASSERT_TRUE(runUntil([this] { return !state->deviceRuntime()->isMonitoringActive(); }));
    const std::weak_ptr<AppState> weak = state;
    state.reset();
    runPending();
    EXPECT_TRUE(weak.expired()) << "a task or callback still holds the application state";
}

} // namespace
} // namespace korvel::app_state_end_to_end_test

#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/state/AppState.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/Korvel/orchestrator/ScriptedDeviceRuntime.h"
#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace korvel::testing {

// An application state over fakes and a scripted orchestrator, on an executor and a virtual clock
// the test drives. Nothing is built until makeState().
class AppStateFixture : public ::testing::Test, public ConcurrencyFixture {
protected:
    static constexpr const char* profilesKey = "com.velkarin.korvel.profiles.v1";

    AppStateFixture() { system->runtime = runtime; }
    ~AppStateFixture() override { endWaitingCalls(); }

    // With the recording observability client unless the injections name another.
    void makeState(bool start = false, AppState::Injections injections = {}) {
        if (!injections.observability) injections.observability = observability;
        state =
            AppState::make({executor(), system, &clock, uuids}, std::move(injections), defaults, profilesKey, start);
    }

    // A new application state over an empty store and a new recorder; a task still waiting on the
    // old orchestrator would keep the old state alive, so those end first.
    void startOver() {
        endWaitingCalls();
        defaults = std::make_shared<InMemoryUserDefaults>();
        observability = std::make_shared<RecordingObservabilityClient>();
        makeState();
    }

    ScriptedOrchestrator& orchestrator() { return *system->orchestrator; }
    DeviceModel& device() { return *state->device(); }
    ProfileModel& profiles() { return *state->profile(); }

    // A connected target whose DPI and report-rate capabilities have loaded.
    void connectDevice(const std::string& target = "target:1") {
        device().setIsConnected(true);
        device().setActiveGraphTargetID(target);
        device().setSupportedDPIValues({400, 800, 1600, 3200});
        device().setSupportedPollingRates({125, 500, 1000});
        device().setDpiCapabilityLoadState(DeviceCapabilityLoadState::loaded);
        device().setPollingCapabilityLoadState(DeviceCapabilityLoadState::loaded);
    }

    // Suspended tasks hold the fakes; let every one of them end before the executor goes.
    void endWaitingCalls() {
        for (int round = 0; round < 10; ++round) {
            const bool orchestratorWaits = system->orchestrator && system->orchestrator->waitingCount() > 0;
            if (!orchestratorWaits && runtime->waitingCount() == 0) break;
            if (orchestratorWaits) system->orchestrator->failEveryWaitingCall();
            runtime->failEveryWaitingCall();
            drain();
        }
    }

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<InMemoryUserDefaults> standardDefaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<ScriptedDeviceRuntime> runtime = std::make_shared<ScriptedDeviceRuntime>();
    std::shared_ptr<FakeAppStateSystemServices> system = std::make_shared<FakeAppStateSystemServices>(standardDefaults);
    std::shared_ptr<RecordingObservabilityClient> observability = std::make_shared<RecordingObservabilityClient>();
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    std::shared_ptr<AppState> state;
};

} // namespace korvel::testing

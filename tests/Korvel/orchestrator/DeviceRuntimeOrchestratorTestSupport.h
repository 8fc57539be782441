#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/SettingsModel.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/Korvel/orchestrator/ScriptedDeviceRuntime.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace korvel::testing {

// An orchestrator over a scripted runtime, on an executor and a virtual clock the test drives.
class DeviceRuntimeOrchestratorFixture : public ::testing::Test, public ConcurrencyFixture {
protected:
    DeviceRuntimeOrchestratorFixture() { makeOrchestrator(); }

    ~DeviceRuntimeOrchestratorFixture() override { endWaitingCalls(); }

    // A fresh runtime, model and orchestrator for the next case of a table; whatever the case
    // before left waiting ends first.
    void startOver() {
        endWaitingCalls();
        runtime = std::make_shared<ScriptedDeviceRuntime>();
        device = std::make_shared<DeviceModel>();
        makeOrchestrator();
    }

    // Suspended tasks hold the runtime; let every one of them end before it or the executor goes.
    void endWaitingCalls() {
        for (int round = 0; round < 10 && runtime->waitingCount() > 0; ++round) {
            runtime->failEveryWaitingCall();
            drain();
        }
    }

    // A new orchestrator over the same runtime and model, taking the model's present session.
    void makeOrchestrator() {
        orchestrator = DeviceRuntimeOrchestrator::make(
            executor(), runtime, device, settings, nullptr, std::chrono::seconds(30), clock,
            [this](Duration duration) { return sleepFor(clock, duration); }, uuids);
    }

    static DeviceListResult list(std::optional<int64_t> session, std::optional<std::string> activeTarget = "target:1",
                                 std::string name = "Mouse") {
        DeviceInfo info{activeTarget, name, 0x4082, "unifyingReceiver", true};
        std::vector<DeviceGraphNode> nodes;
        if (activeTarget) {
            nodes.push_back(DeviceGraphNode{
                *activeTarget, "target", std::move(name), 0x4082, "unifyingReceiver", true, std::nullopt, 1, {}});
        }
        return DeviceListResult{{info}, DeviceGraphResult{std::move(nodes), activeTarget, std::nullopt, session}};
    }

    static DeviceSnapshotResult snapshot(std::optional<int64_t> dpi, std::optional<int64_t> rate,
                                         std::optional<std::string> error = std::nullopt) {
        DeviceSnapshotResult result;
        result.deviceName = "Mouse";
        result.isConnected = true;
        result.currentDPI = dpi;
        result.pollingRateHz = rate;
        result.runtimeError = std::move(error);
        result.telemetryQuality = "stable";
        return result;
    }

    std::shared_ptr<ScriptedDeviceRuntime> runtime = std::make_shared<ScriptedDeviceRuntime>();
    std::shared_ptr<DeviceModel> device = std::make_shared<DeviceModel>();
    std::shared_ptr<SettingsModel> settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    // Rediscovery ids 00000000-0000-0000-0000-000000000001, ...2 and so on, in the order of the refreshes.
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    std::shared_ptr<DeviceRuntimeOrchestrator> orchestrator;
};

} // namespace korvel::testing

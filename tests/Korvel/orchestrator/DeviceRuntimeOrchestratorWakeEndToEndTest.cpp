// The orchestrator over the real runtime and the simulated bus, woken by the real logind observer
// on a private bus: a Unifying receiver with one mouse, the periodic refresh running. The wake
// arrives while a periodic pass waits for a runtime reply; the mouse's resolution changed while
// the system slept.
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/SettingsModel.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "concurrency/CheckedContinuation.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/power/LogindSystemWakeObserver.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/support/FakeLogindPeer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::device_runtime_orchestrator_wake_end_to_end_test {
namespace {

using testing::FakeLogindPeer;
using testing::MonitoringHarness;
using testing::PrivateSessionBus;

constexpr const char* wakeEndToEndNoDaemon =
    "dbus-daemon is not installed (Debian package dbus-daemon); the wake end-to-end test needs a private bus";
// Generous: only a stuck bus thread or a lost post ever comes near it.
constexpr auto wakeEndToEndRealDeadline = std::chrono::seconds(30);

// The real runtime, with one telemetry reply of a periodic pass held until the test lets it go.
// The periodic loop's pause tells the passes apart: a pass runs from the end of one pause to the
// start of the next.
class WakeEndToEndGatedRuntime final : public DeviceRuntimeControlling {
public:
    explicit WakeEndToEndGatedRuntime(std::shared_ptr<DeviceRuntime> inner) : inner_(std::move(inner)) {}

    bool passRunning = false;
    bool holdNextPassReply = false;
    int recoveries = 0;
    int recoveriesWhileHeld = 0;

    bool isHolding() const { return held_.has_value(); }
    void release() {
        auto held = std::move(held_);
        held_.reset();
        if (held) held->resume();
    }

    asio::awaitable<DeviceSnapshotResult> telemetrySnapshot() override {
        auto snapshot = co_await inner_->telemetrySnapshot();
        if (holdNextPassReply && passRunning) {
            holdNextPassReply = false;
            auto hold = [this](CheckedContinuation<void> continuation) { held_.emplace(std::move(continuation)); };
            co_await withCheckedContinuation<void>(std::move(hold));
        }
        co_return snapshot;
    }
    asio::awaitable<WakeRecoveryResult> recoverAfterSystemWake() override {
        ++recoveries;
        if (held_) ++recoveriesWhileHeld;
        return inner_->recoverAfterSystemWake();
    }

    asio::awaitable<void> startMonitoring() override { return inner_->startMonitoring(); }
    asio::awaitable<void> stopMonitoring() override { return inner_->stopMonitoring(); }
    asio::awaitable<AsyncStream<ButtonControlEvent>> buttonControlEvents() override {
        return inner_->buttonControlEvents();
    }
    asio::awaitable<void> requestManualRediscovery(UUID id) override { return inner_->requestManualRediscovery(id); }
    asio::awaitable<void> rescanConnectedReceivers() override { return inner_->rescanConnectedReceivers(); }
    asio::awaitable<void> cancelManualRediscovery(UUID id) override { return inner_->cancelManualRediscovery(id); }
    asio::awaitable<DeviceListResult> deviceInventorySnapshot() override { return inner_->deviceInventorySnapshot(); }
    asio::awaitable<void> refreshTelemetryNow() override { return inner_->refreshTelemetryNow(); }
    asio::awaitable<AsyncStream<int64_t>> capabilityHydrationEvents() override {
        return inner_->capabilityHydrationEvents();
    }
    asio::awaitable<AsyncStream<int64_t>> deviceInventoryEvents() override { return inner_->deviceInventoryEvents(); }
    asio::awaitable<void> waitForCapabilityHydration() override { return inner_->waitForCapabilityHydration(); }
    asio::awaitable<DPIResult> dpiState() override { return inner_->dpiState(); }
    asio::awaitable<PollingRateResult> pollingRateState() override { return inner_->pollingRateState(); }
    asio::awaitable<WheelModeResult> wheelState() override { return inner_->wheelState(); }
    asio::awaitable<BatteryResult> batteryState() override { return inner_->batteryState(); }
    asio::awaitable<std::vector<ButtonInfo>> buttonMappingsSnapshot() override {
        return inner_->buttonMappingsSnapshot();
    }
    asio::awaitable<std::vector<ProfileInfo>> runtimeProfiles() override { return inner_->runtimeProfiles(); }
    asio::awaitable<void> setDPI(int64_t dpi) override { return inner_->setDPI(dpi); }
    asio::awaitable<void> setDPI(int64_t dpi, std::string targetID, int64_t sessionGeneration) override {
        return inner_->setDPI(dpi, std::move(targetID), sessionGeneration);
    }
    asio::awaitable<void> setPollingRate(int64_t hz) override { return inner_->setPollingRate(hz); }
    asio::awaitable<void> setPollingRate(int64_t hz, std::string targetID, int64_t sessionGeneration) override {
        return inner_->setPollingRate(hz, std::move(targetID), sessionGeneration);
    }
    asio::awaitable<void> setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) override {
        return inner_->setWheelMode(mode, threshold);
    }
    asio::awaitable<void> setButtonRemap(int64_t controlID, std::optional<int64_t> target, bool diverted) override {
        return inner_->setButtonRemap(controlID, target, diverted);
    }
    asio::awaitable<void> setButtonReporting(int64_t controlID, std::optional<int64_t> target) override {
        return inner_->setButtonReporting(controlID, target);
    }
    asio::awaitable<void> restoreButtonDefault(int64_t controlID) override {
        return inner_->restoreButtonDefault(controlID);
    }
    asio::awaitable<void> selectTarget(std::string id) override { return inner_->selectTarget(std::move(id)); }
    asio::awaitable<void> openReceiverPairing(uint8_t timeoutSeconds) override {
        return inner_->openReceiverPairing(timeoutSeconds);
    }
    asio::awaitable<void> closeReceiverPairing() override { return inner_->closeReceiverPairing(); }
    asio::awaitable<void> unpairReceiverDevice(uint8_t slot) override { return inner_->unpairReceiverDevice(slot); }
    asio::awaitable<void> applyProfile(DeviceProfile profile) override {
        return inner_->applyProfile(std::move(profile));
    }
    asio::awaitable<void> switchProfile(std::string name) override { return inner_->switchProfile(std::move(name)); }

private:
    std::shared_ptr<DeviceRuntime> inner_;
    std::optional<CheckedContinuation<void>> held_;
};

struct WakeEndToEndCleanup {
    std::function<void()> run;
    ~WakeEndToEndCleanup() {
        try {
            run();
        } catch (...) {
        }
    }
};

// The periodic loop's pause, marking where its passes begin and end.
asio::awaitable<void> wakeEndToEndPause(Clock& clock, Duration duration, WakeEndToEndGatedRuntime& runtime,
                                        int& pausesEnded) {
    runtime.passRunning = false;
    co_await sleepFor(clock, duration);
    ++pausesEnded;
    runtime.passRunning = true;
    co_return;
}

TEST(DeviceRuntimeOrchestratorWakeEndToEndTest, AWakeDuringAPeriodicPassReadoptsTheMouseWithItsNewResolution) {
    const auto bus = PrivateSessionBus::start();
    if (!bus) {
        KORVEL_UNAVAILABLE(wakeEndToEndNoDaemon);
    }

    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault());
    h.plugReceiver(mouse);
    auto& io = h.platform.io;
    auto work = asio::make_work_guard(io);
    // The bus thread posts to the loop: run it in real time, the virtual clock standing still, so
    // nothing of the devices moves on while the test waits for the bus.
    const auto pumpUntil = [&h, &io](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + wakeEndToEndRealDeadline;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            h.platform.syncHIDThread();
            io.restart();
            if (io.poll() > 0) continue;
            io.run_one_until(deadline);
        }
        return done();
    };

    auto runtime = std::make_shared<WakeEndToEndGatedRuntime>(h.runtime);
    auto device = std::make_shared<DeviceModel>();
    auto settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    settings->setRefreshIntervalSeconds(3);
    auto& clock = h.platform.clock;
    int pausesEnded = 0;
    auto orchestrator = DeviceRuntimeOrchestrator::make(
        io.get_executor(), runtime, device, settings, nullptr, std::chrono::seconds(30), clock,
        [&clock, &gated = *runtime, &pausesEnded](Duration duration) {
            return wakeEndToEndPause(clock, duration, gated, pausesEnded);
        },
        std::make_shared<SequentialUUIDGenerator>());
    const auto anyTime = [] { return true; };

    orchestrator->startMonitoring();
    h.runUntil([&] { return DeviceRuntimeTestPeer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyTime);
    h.platform.run(orchestrator->refreshDeviceList(), anyTime);
    h.platform.run(orchestrator->refreshRuntimeSnapshot(false), anyTime);
    h.platform.run(orchestrator->refreshCapabilitiesAfterHydration(), anyTime);
    ASSERT_TRUE(device->isConnected());
    const auto target = device->activeGraphTargetID();
    ASSERT_TRUE(target.has_value());
    const auto slot = DeviceRuntimeTestPeer::target(h.rt()).deviceIndex;
    ASSERT_EQ(device->dpiValue(), mouse->state().dpi);
    ASSERT_NE(mouse->state().dpi, 2400);

    // The logind wake reaches the orchestrator on its executor, as the application wires it.
    std::optional<Task<void>> wake;
    bool heldAtWake = false;
    bool loopRunningAtWake = false;
    LogindSystemWakeObserver observer(bus->address());
    // However the test ends, nothing of the orchestrator may still wait on the clock or the loop
    // when the harness goes.
    const WakeEndToEndCleanup cleanup{[&] {
        observer.stop();
        runtime->release();
        orchestrator->stopMonitoring();
        h.runUntil([&] { return !orchestrator->isMonitoringActive() && !orchestrator->refreshTask(); });
    }};
    const auto onWake = [&] {
        heldAtWake = runtime->isHolding();
        loopRunningAtWake = orchestrator->refreshTask().has_value();
        wake = spawnTask(io.get_executor(), orchestrator->handleSystemWake());
    };
    std::optional<bool> observing;
    const auto startObserving = [&]() -> asio::awaitable<void> {
        observing = co_await observer.start(io.get_executor(), onWake);
    };
    auto starting = startObserving();
    spawnTask(io.get_executor(), std::move(starting));
    ASSERT_TRUE(pumpUntil([&] { return observing.has_value(); }));
    ASSERT_EQ(observing, true);
    FakeLogindPeer logind(bus->address(), true);

    // The periodic refresh runs passes; one of them stops inside its telemetry read.
    orchestrator->restartPeriodicRefresh();
    runtime->holdNextPassReply = true;
    h.runUntil([&] { return runtime->isHolding(); });
    const auto loopBefore = orchestrator->refreshTask();
    ASSERT_TRUE(loopBefore.has_value());

    // The system sleeps; meanwhile the mouse's resolution changes on the device.
    logind.prepareForSleep(true);
    auto state = mouse->state();
    state.dpi = 2400;
    mouse->setState(state);
    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return wake.has_value(); }));
    EXPECT_TRUE(heldAtWake);
    EXPECT_TRUE(loopRunningAtWake);

    // The recovery waits for the suspended pass: no reset runs beside it.
    for (int turn = 0; turn < 1000; ++turn) {
        h.platform.syncHIDThread();
        io.restart();
        if (io.poll() == 0) break;
    }
    EXPECT_EQ(runtime->recoveries, 0);
    EXPECT_FALSE(wake->isFinished());
    CapturingLogSink log;
    runtime->release();
    h.runUntil([&] { return wake->isFinished(); });

    EXPECT_EQ(runtime->recoveries, 1);
    EXPECT_EQ(runtime->recoveriesWhileHeld, 0);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    auto lines = log.linesOf("DeviceRuntimeOrchestrator");
    std::erase_if(lines, [](const LogLine& line) { return !line.message.starts_with("Wake HID recovery"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].message.starts_with("Wake HID recovery finished quality=stable connected=true targetPID=0x"))
        << lines[0].message;
    ASSERT_TRUE(orchestrator->refreshTask().has_value());
    EXPECT_NE(orchestrator->refreshTask(), loopBefore);

    // The periodic refresh goes on: its first pass refreshes the receiver's target as a whole, the
    // next ones re-read it. Once two have ended, the mouse is the target again with its new value.
    const auto pausesAfterWake = pausesEnded;
    h.runUntil([&] { return pausesEnded >= pausesAfterWake + 2; });
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device->activeGraphTargetID(), target);
    EXPECT_EQ(DeviceRuntimeTestPeer::target(h.rt()).deviceIndex, slot);
    EXPECT_EQ(device->dpiValue(), 2400);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    EXPECT_EQ(runtime->recoveries, 1);
}

} // namespace
} // namespace korvel::device_runtime_orchestrator_wake_end_to_end_test

// The radio cost of keeping a mouse's values current, and the wait from plugging a receiver in to
// a mouse whose buttons are loaded, with the application's default settings (auto-refresh every
// 5 s). The orchestrator runs over the real runtime and HID manager and the simulated bus on a
// virtual clock; the simulated devices answer after the time a real one takes (the mouse 30 ms
// per request, the receiver 3 ms), so the figures are virtual seconds and counted requests, the
// same however fast the machine is.
#include "bench/CountingEndpoint.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "tests/Korvel/orchestrator/OrchestratorOverRealRuntime.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace korvel {
namespace {

using namespace std::chrono_literals;

constexpr auto mouseLatency = 30ms;
constexpr auto receiverLatency = 3ms;

// The application's device side as the program builds it, with default settings.
struct Application {
    testing::MonitoringHarness h;
    std::shared_ptr<DeviceModel> device = std::make_shared<DeviceModel>();
    std::shared_ptr<DeviceRuntimeOrchestrator> orchestrator;

    Application() { orchestrator = testing::makeOrchestratorWithDefaultSettings(h, device); }
    ~Application() {
        orchestrator->stopMonitoring();
        h.runUntil([this] { return !orchestrator->isMonitoringActive(); });
    }

    // As the program starts: monitoring, then the periodic refresh.
    void start() {
        orchestrator->startMonitoring();
        orchestrator->restartPeriodicRefresh();
    }
    bool ready() const { return device->isConnected() && !device->buttonControls().empty(); }
    void runFor(Duration duration) {
        const auto end = h.platform.clock.now() + duration;
        h.runUntil([&] { return h.platform.clock.now() >= end; });
    }
};

std::shared_ptr<sim::SimulatedMouse> slowMouse(sim::SimulatedMouseProfile profile) {
    auto mouse = std::make_shared<sim::SimulatedMouse>(std::move(profile));
    mouse->setLatency(mouseLatency);
    return mouse;
}

std::shared_ptr<CountingEndpoint> plugReceiverWith(Application& app, std::shared_ptr<sim::SimulatedMouse> mouse) {
    auto receiver =
        sim::SimulatedReceiver::make(app.h.platform.clock, sim::SimulatedReceiver::Family::unifying, 0x14100000);
    receiver->setLatency(receiverLatency);
    receiver->pair(2, std::move(mouse));
    auto counting = std::make_shared<CountingEndpoint>(receiver);
    app.h.platform.bus.plug(counting);
    return counting;
}

// Requests to the mouse per minute over five minutes, after a first minute that settles the
// adoption. Argument 0: the mouse in slot 2 of a Unifying receiver; 1: the mouse over Bluetooth.
void BM_SteadyStateMouseRequests(benchmark::State& state) {
    const bool bluetooth = state.range(0) == 1;
    double perMinute = 0;
    double receiverPerMinute = 0;
    for (auto _ : state) {
        Application app;
        std::shared_ptr<CountingEndpoint> counting;
        auto mouse = slowMouse(testing::slot2MouseProfile());
        if (bluetooth) {
            counting = std::make_shared<CountingEndpoint>(
                sim::SimulatedBluetoothMouse::make(app.h.platform.clock, std::move(mouse)));
            app.h.platform.bus.plug(counting);
        } else {
            counting = plugReceiverWith(app, std::move(mouse));
        }
        app.start();
        app.h.runUntil([&] { return app.ready(); });
        app.runFor(1min);
        const auto mouseRequests = [&] {
            return bluetooth ? counting->requests.load() : counting->slot2Requests.load();
        };
        const auto before = mouseRequests();
        const auto receiverBefore = counting->receiverRequests.load();
        app.runFor(5min);
        perMinute += static_cast<double>(mouseRequests() - before) / 5.0;
        receiverPerMinute += static_cast<double>(counting->receiverRequests.load() - receiverBefore) / 5.0;
        if (!app.ready()) state.SkipWithError("the mouse is not ready after five minutes");
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["mouse_requests_per_minute"] = perMinute / iterations;
    // The receiver's own registers (device index 0xFF): answered by the receiver, not over the radio.
    if (!bluetooth) state.counters["receiver_requests_per_minute"] = receiverPerMinute / iterations;
}

// Virtual seconds from the arrival of a Unifying receiver with a 30-feature mouse in slot 2, as
// monitoring starts, to the mouse's buttons in the device model.
void BM_ConnectToReady(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        Application app;
        app.start();
        const auto arrival = app.h.platform.clock.now();
        const auto counting = plugReceiverWith(app, slowMouse(testing::slot2MouseProfile().withFeatureCount(30)));
        app.h.runUntil([&] { return app.ready(); });
        seconds += std::chrono::duration<double>(app.h.platform.clock.now() - arrival).count();
    }
    state.counters["connect_to_ready_s"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SteadyStateMouseRequests)->ArgName("bluetooth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectToReady)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

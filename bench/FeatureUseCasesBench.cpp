// Requests per device use case against a mouse with 30 features behind a receiver. Each request
// costs a real receiver about 30 ms, so the request count is the latency a user sees; the time per
// iteration is only our own work with a device that answers at once.
#include "bench/CountingHandle.h"
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "features/DiscoverFeaturesUseCase.h"
#include "features/RefreshDeviceUseCase.h"
#include "features/ResolveDeviceNameUseCase.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystemDevice.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedReceiver.h"

#include <benchmark/benchmark.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Device index of the mouse's pairing and of every use case's requests; the constructor pairs the
// mouse here, so the two must stay equal.
constexpr uint8_t slot = 2;

// Awaits the benchmark body to its end, then stops the loop, so that loop->run() in Bench::run
// returns only after every iteration has run.
asio::awaitable<void> thenStop(asio::awaitable<void> body, HIDRunLoop& loop) {
    co_await std::move(body);
    loop.stop();
}

// A receiver with a 30-feature mouse in slot 2, opened through the real device handle; the
// sender and the "HID thread" share one loop.
struct Bench {
    sim::SimulatedHIDBus bus;
    // One virtual clock, shared by the receiver (through the reference below) and by the handle's
    // time-outs.
    std::shared_ptr<VirtualClock> sharedClock = std::make_shared<VirtualClock>();
    VirtualClock& clock = *sharedClock;
    std::shared_ptr<sim::SimulatedMouse> mouse =
        std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault().withFeatureCount(30));
    std::shared_ptr<sim::SimulatedReceiver> receiver =
        sim::SimulatedReceiver::make(clock, sim::SimulatedReceiver::Family::unifying);
    std::shared_ptr<SimulatedHIDSystemDevice> device;
    std::shared_ptr<HIDRunLoop> loop = std::make_shared<HIDRunLoop>();
    std::shared_ptr<IOKitHIDDeviceHandle> handle;
    // Every use case is handed this wrapper rather than the handle, so each report sent is
    // counted.
    std::unique_ptr<CountingHandle> counting;

    // The mouse is paired before the receiver is plugged, and the system device is opened before
    // the handle is built over it.
    Bench() {
        receiver->pair(slot, mouse);
        bus.plug(receiver);
        device = std::make_shared<SimulatedHIDSystemDevice>(receiver);
        device->open();
        handle = IOKitHIDDeviceHandle::create(device, loop, HIDReportFraming::shortAndLong, sharedClock);
        counting = std::make_unique<CountingHandle>(handle);
    }
    // By the time this runs, the loop has stopped, since run returns only once thenStop has called
    // stop.
    ~Bench() { handle->close(); }

    template <typename Body>
    void run(benchmark::State& state, Body body) {
        // Counts are taken around the whole run and divided by the iterations, so the counters are
        // per call: for example, 90 requests over 3 iterations give 3 requests and 90 ms at 30 ms
        // each.
        const auto before = counting->requests;
        // The body runs Google Benchmark's iteration loop itself, as a coroutine on the loop's
        // executor; loop->run() blocks until thenStop ends it.
        spawnTask(loop->executor(), thenStop(body(state, *this), *loop));
        loop->run();
        const double requests =
            static_cast<double>(counting->requests - before) / static_cast<double>(state.iterations());
        state.counters["requests"] = requests;
        state.counters["ms_at_30ms"] = requests * millisecondsPerRequest;
    }
};

// The set handed to discovery in discoverKnown; discoverAll passes nullopt instead, and the two
// benchmarks differ only in this argument.
const std::set<uint16_t> descriptorFeatures = {0x0005, 0x1004, 0x1B04, 0x2110, 0x2121, 0x2201, 0x8060, 0x8100};

asio::awaitable<void> discoverAll(benchmark::State& state, Bench& bench) {
    for (auto _ : state) {
        auto result = co_await DiscoverFeaturesUseCase{}.execute(*bench.counting, slot, std::nullopt, 1s);
        benchmark::DoNotOptimize(result);
    }
}

asio::awaitable<void> discoverKnown(benchmark::State& state, Bench& bench) {
    for (auto _ : state) {
        auto result = co_await DiscoverFeaturesUseCase{}.execute(*bench.counting, slot, descriptorFeatures, 1s);
        benchmark::DoNotOptimize(result);
    }
}

asio::awaitable<void> refresh(benchmark::State& state, Bench& bench) {
    // The table discovery builds, taken from the mouse's profile.
    RefreshDeviceUseCase::FeatureIndexCache features;
    // IDs that the mouse's profile lacks are left out of the table, so it holds only indices the
    // mouse has.
    for (uint16_t id : {0x1004, 0x2200, 0x2201, 0x8060, 0x8061}) {
        if (const auto index = bench.mouse->profile().featureIndex(id)) features[id] = *index;
    }
    const std::vector<int> dpiList = {400, 800, 1000, 1600, 3200};
    for (auto _ : state) {
        auto snapshot =
            co_await RefreshDeviceUseCase{}.execute(*bench.counting, slot, features, dpiList, 0x8B, 8, bench.clock);
        // A snapshot without the rate, the DPI or the battery reports an error rather than a
        // request count.
        if (!snapshot.pollingRateHz || !snapshot.currentDPI || !snapshot.batteryPercent)
            state.SkipWithError("incomplete snapshot");
        benchmark::DoNotOptimize(snapshot);
    }
}

asio::awaitable<void> readName(benchmark::State& state, Bench& bench) {
    // Read without a check, so the mouse's profile must include feature 0x0005.
    const uint8_t nameFeature = *bench.mouse->profile().featureIndex(0x0005);
    for (auto _ : state) {
        auto name = co_await ResolveDeviceNameUseCase{}.execute(*bench.counting, slot, nameFeature);
        if (!name) state.SkipWithError("no name");
        benchmark::DoNotOptimize(name);
    }
}

// Each benchmark builds its own Bench, whose destructor closes the handle when the line ends.
void BM_DiscoverFeatures(benchmark::State& state) { Bench().run(state, discoverAll); }
void BM_DiscoverKnownFeatures(benchmark::State& state) { Bench().run(state, discoverKnown); }
void BM_TelemetryRefresh(benchmark::State& state) { Bench().run(state, refresh); }
void BM_ResolveDeviceName(benchmark::State& state) { Bench().run(state, readName); }

BENCHMARK(BM_DiscoverFeatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiscoverKnownFeatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TelemetryRefresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveDeviceName)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

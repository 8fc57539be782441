// Requests per device write of the runtime against a simulated mouse behind a Unifying receiver:
// the old value, the write, the read-back and the context's own reads (a receiver slot's pairing
// is read again before each write). At about 30 ms per request on a real receiver, the count is
// the latency a user sees; the time per iteration is only our own work with a mouse that answers
// at once.
#include "bench/CountingHandle.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <initializer_list>

namespace korvel {
namespace {

using Peer = DeviceRuntimeTestPeer;

struct RuntimeWriteBench {
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse;
    std::shared_ptr<CountingHandle> counting;

    explicit RuntimeWriteBench(sim::SimulatedMouseProfile profile, std::initializer_list<uint16_t> features)
        : mouse(std::make_shared<sim::SimulatedMouse>(std::move(profile))) {
        const auto wrap = [this](std::shared_ptr<HIDDeviceHandle> opened) -> std::shared_ptr<HIDDeviceHandle> {
            counting = std::make_shared<CountingHandle>(std::move(opened));
            return counting;
        };
        testing::adoptInUnifyingSlot2(h, runtime, mouse, wrap);
        auto& cache = Peer::target(runtime).featureIndexCache;
        for (const uint16_t id : features) {
            if (const auto index = mouse->profile().featureIndex(id)) cache[id] = *index;
        }
    }

    // Runs `write(i)` once per iteration and reports the requests of one write.
    void measure(benchmark::State& state, const std::function<asio::awaitable<void>(int64_t)>& write) {
        const auto before = counting->requests;
        int64_t iteration = 0;
        for (auto _ : state) h.run(write(iteration++));
        const double requests =
            static_cast<double>(counting->requests - before) / static_cast<double>(state.iterations());
        state.counters["requests"] = requests;
        state.counters["ms_at_30ms"] = requests * millisecondsPerRequest;
    }
};

sim::SimulatedMouseProfile extendedRateMouse() {
    auto profile = testing::slot2MouseProfile();
    profile.features.push_back({0x8061, 0, 0});
    return profile;
}

void BM_SetDPI(benchmark::State& state) {
    RuntimeWriteBench bench(testing::slot2MouseProfile(), {0x2201});
    bench.h.run(bench.runtime.loadDPICapabilities());
    bench.measure(state, [&](int64_t i) { return bench.runtime.setDPI(i % 2 ? 1600 : 3200); });
}

// Host mode is set by the first write only; later writes find the mouse in it.
void BM_SetPollingRateStandard(benchmark::State& state) {
    RuntimeWriteBench bench(testing::slot2MouseProfile(), {0x8060, 0x8100});
    bench.h.run(bench.runtime.loadPollingRateCapabilities());
    bench.h.run(bench.runtime.setPollingRate(125));
    bench.measure(state, [&](int64_t i) { return bench.runtime.setPollingRate(i % 2 ? 500 : 1000); });
}

void BM_SetPollingRateExtended(benchmark::State& state) {
    RuntimeWriteBench bench(extendedRateMouse(), {0x8060, 0x8061, 0x8100});
    bench.h.run(bench.runtime.loadPollingRateCapabilities());
    bench.h.run(bench.runtime.setPollingRate(125));
    bench.measure(state, [&](int64_t i) { return bench.runtime.setPollingRate(i % 2 ? 500 : 1000); });
}

// The first write of a mouse in onboard mode: the mode read, the switch, then the rate.
void BM_SetPollingRateFromOnboardMode(benchmark::State& state) {
    RuntimeWriteBench bench(extendedRateMouse(), {0x8060, 0x8061, 0x8100});
    bench.h.run(bench.runtime.loadPollingRateCapabilities());
    bench.measure(state, [&](int64_t i) {
        auto mouseState = bench.mouse->state();
        mouseState.onboardMode = 1;
        bench.mouse->setState(mouseState);
        return bench.runtime.setPollingRate(i % 2 ? 500 : 1000);
    });
}

void BM_SetWheelMode(benchmark::State& state) {
    RuntimeWriteBench bench(testing::slot2MouseProfile(), {0x2110});
    bench.measure(state, [&](int64_t i) {
        return bench.runtime.setWheelMode(i % 2 ? WheelModeSetting::freeSpin : WheelModeSetting::smartShift,
                                          std::nullopt);
    });
}

DeviceProfile benchProfile(std::string name, std::string node, int64_t dpi, int64_t hz, bool diverted) {
    const DeviceProfile::Date when{std::chrono::seconds(1'700'000'000)};
    return DeviceProfile(UUID{}, std::move(name), std::move(node), {{0, dpi}}, hz, true, {{0x53, {}, diverted}}, false,
                         when, when);
}

// Each application changes all three: the baselines (DPI, rate, the whole control list), the
// writes, then the whole profile read back.
void BM_ApplyProfile(benchmark::State& state) {
    RuntimeWriteBench bench(testing::slot2MouseProfile(), {0x1B04, 0x2201, 0x8060, 0x8100});
    bench.h.run(bench.runtime.loadPollingRateCapabilities());
    bench.h.run(bench.runtime.setPollingRate(125));
    const auto node = bench.runtime.activeGraphTargetID().value_or("");
    const auto work = benchProfile("Work", node, 1600, 500, true);
    const auto home = benchProfile("Home", node, 3200, 1000, false);
    bench.measure(state, [&](int64_t i) { return bench.runtime.applyProfile(i % 2 ? work : home); });
}

void BM_OpenAndCloseReceiverPairing(benchmark::State& state) {
    RuntimeWriteBench bench(testing::slot2MouseProfile(), {});
    bench.measure(state, [&](int64_t i) {
        return i % 2 ? bench.runtime.closeReceiverPairing() : bench.runtime.openReceiverPairing(30);
    });
}

BENCHMARK(BM_SetDPI)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPollingRateStandard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPollingRateExtended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPollingRateFromOnboardMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetWheelMode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyProfile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndCloseReceiverPairing)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

// The runtime's termination restore of a mouse with five diverted controls, in slot 2 of a
// simulated Unifying receiver whose every reply takes 30 ms of virtual time, as a real receiver
// roughly does. The application gives the restore 3 s before it cancels it: the virtual time is
// what the user would wait, the time per iteration only our own work.
#include "bench/CountingHandle.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;

constexpr Duration latency = 30ms;
constexpr Duration budget = 3s;
constexpr uint16_t divertedControls[] = {0x0052, 0x0053, 0x0056, 0x00C3, 0x00C4};

// The default simulated mouse (eight controls) adopted in slot 2, as adoption leaves it.
struct Bench {
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse;
    std::shared_ptr<CountingHandle> counting;

    Bench() : mouse(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile())) {
        mouse->setLatency(latency);
        const auto wrap = [this](std::shared_ptr<HIDDeviceHandle> opened) -> std::shared_ptr<HIDDeviceHandle> {
            counting = std::make_shared<CountingHandle>(std::move(opened));
            return counting;
        };
        const auto receiver = testing::adoptInUnifyingSlot2(h, runtime, mouse, wrap);
        receiver->setLatency(latency);
        Peer::target(runtime).featureIndexCache = {{0x1B04, *mouse->profile().featureIndex(0x1B04)}};
    }

    void divert() {
        auto state = mouse->state();
        for (const auto cid : divertedControls) state.controls[cid].diverted = true;
        mouse->setState(state);
    }
    bool anyDiverted() const {
        for (const auto& [cid, reporting] : mouse->state().controls) {
            if (reporting.diverted) return true;
        }
        return false;
    }
};

void BM_TerminationRestoreOfFiveDivertedControls(benchmark::State& state) {
    Bench bench;
    auto& clock = bench.h.platform.clock;
    uint64_t requests = 0;
    Duration waited{0};
    for (auto _ : state) {
        state.PauseTiming();
        bench.divert();
        const auto sentBefore = bench.counting->requests;
        const auto start = clock.now();
        state.ResumeTiming();

        // Quiet moments move the virtual clock to the next reply.
        bench.h.platform.run(bench.runtime.restoreDivertedButtonsForTermination(), [] { return true; });

        state.PauseTiming();
        requests += bench.counting->requests - sentBefore;
        waited += clock.now() - start;
        if (bench.anyDiverted()) state.SkipWithError("a control is still diverted");
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double milliseconds = std::chrono::duration<double, std::milli>(waited).count() / iterations;
    state.counters["requests"] = static_cast<double>(requests) / iterations;
    state.counters["virtual_ms"] = milliseconds;
    state.counters["budget_ms"] = std::chrono::duration<double, std::milli>(budget).count();
    if (waited / state.iterations() > budget) state.SkipWithError("over the 3 s budget");
}

// One diversion and one default restore of the gesture button per iteration, the control list
// already read: the counters are per write.
void BM_DivertAndRestoreOneControl(benchmark::State& state) {
    Bench bench;
    auto& clock = bench.h.platform.clock;
    bench.h.platform.run(bench.runtime.loadButtonCapabilities(), [] { return true; });
    uint64_t requests = 0;
    Duration waited{0};
    for (auto _ : state) {
        const auto sentBefore = bench.counting->requests;
        const auto start = clock.now();
        bench.h.platform.run(bench.runtime.setButtonRemap(0x00C3, std::nullopt, true), [] { return true; });
        bench.h.platform.run(bench.runtime.restoreButtonDefault(0x00C3), [] { return true; });
        state.PauseTiming();
        requests += bench.counting->requests - sentBefore;
        waited += clock.now() - start;
        state.ResumeTiming();
    }
    const auto writes = 2 * static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(requests) / writes;
    state.counters["virtual_ms"] = std::chrono::duration<double, std::milli>(waited).count() / writes;
}

// The capability load: the whole control list of the eight-control mouse.
void BM_ButtonCapabilityLoad(benchmark::State& state) {
    Bench bench;
    auto& clock = bench.h.platform.clock;
    uint64_t requests = 0;
    Duration waited{0};
    for (auto _ : state) {
        const auto sentBefore = bench.counting->requests;
        const auto start = clock.now();
        bench.h.platform.run(bench.runtime.loadButtonCapabilities(), [] { return true; });
        state.PauseTiming();
        requests += bench.counting->requests - sentBefore;
        waited += clock.now() - start;
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(requests) / iterations;
    state.counters["virtual_ms"] = std::chrono::duration<double, std::milli>(waited).count() / iterations;
}

BENCHMARK(BM_TerminationRestoreOfFiveDivertedControls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DivertAndRestoreOneControl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ButtonCapabilityLoad)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

// The runtime's termination restore of a mouse with five diverted controls, in slot 2 of a
// simulated Unifying receiver whose every reply takes 30 ms of virtual time, as a real receiver
// roughly does. The application gives the restore 3 s before it cancels it: the virtual time is
// what the user would wait, the time per iteration only our own work.
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"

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

// Counts what the runtime sends through its handle, whatever the reply.
class CountingHandle final : public HIDDeviceHandle {
public:
    explicit CountingHandle(std::shared_ptr<HIDDeviceHandle> inner) : inner_(std::move(inner)) {}

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        ++requests;
        return inner_->sendReport(std::move(report), timeout);
    }
    HIDInputReportStream inputReports() override { return inner_->inputReports(); }
    void close() override { inner_->close(); }

    uint64_t requests = 0;

private:
    std::shared_ptr<HIDDeviceHandle> inner_;
};

// The default simulated mouse (eight controls) adopted in slot 2, as adoption leaves it.
struct Bench {
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<sim::SimulatedMouse> mouse;
    std::shared_ptr<CountingHandle> counting;

    Bench() {
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        profile.wirelessProductID = 0x4082;
        profile.serial = {0x1A, 0x2B, 0x3C, 0x4D};
        mouse = std::make_shared<sim::SimulatedMouse>(profile);
        mouse->setLatency(latency);
        auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
        receiver->setLatency(latency);
        receiver->pair(2, mouse);
        h.platform.open(receiver, {0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt});

        const auto device = h.platform.manager->currentDevices().at(0).device;
        counting = std::make_shared<CountingHandle>(h.platform.handle);
        Peer::deviceHandle(runtime) = runtime.makeGatedHandle(counting, device.identity());
        auto& target = Peer::target(runtime);
        target.activeDeviceRef = device;
        target.activeTransportIdentity = transportRuntimeID(device);
        target.activeTransportProductID = 0xC52B;
        target.productID = 0x4082;
        target.activeTargetProductIDIsKnown = true;
        target.activeTargetIsReceiverBacked = true;
        target.deviceIndex = 2;
        target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, "M720", 2, "1A2B3C4D", 8};
        target.featureIndexCache = {{0x1B04, *profile.featureIndex(0x1B04)}};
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

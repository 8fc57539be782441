// Connect to ready: the requests from a Unifying receiver's arrival to the end of the first
// capability hydration of the mouse in its slot 2 (30 features), through monitoring and the real
// HID manager over the simulated bus. Other slots are empty. At about 30 ms per request on a real
// receiver, the count is the wait a user sees after plugging the receiver in; the time per
// iteration is only our own work with devices that answer at once.
#include "bench/CountingEndpoint.h"
#include "bench/CountingHandle.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace korvel {
namespace {

using Peer = DeviceRuntimeTestPeer;

void BM_ReceiverArrivalToHydratedMouse(benchmark::State& state) {
    const auto mouseProfile = testing::slot2MouseProfile().withFeatureCount(30);
    uint64_t requests = 0, receiverRequests = 0, slot2Requests = 0;
    for (auto _ : state) {
        testing::MonitoringHarness h;
        auto receiver =
            sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying, 0x14100000);
        receiver->pair(2, std::make_shared<sim::SimulatedMouse>(mouseProfile));
        auto counting = std::make_shared<CountingEndpoint>(receiver);
        h.startMonitoring();
        h.platform.bus.plug(counting);
        h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
        h.platform.run(h.rt().waitForCapabilityHydration());
        requests += counting->requests.load();
        receiverRequests += counting->receiverRequests.load();
        slot2Requests += counting->slot2Requests.load();
        if (Peer::target(h.rt()).deviceIndex != 2) state.SkipWithError("the slot's mouse was not adopted");
    }
    const double perRun = static_cast<double>(requests) / static_cast<double>(state.iterations());
    state.counters["requests"] = perRun;
    state.counters["ms_at_30ms"] = perRun * millisecondsPerRequest;
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["receiver"] = static_cast<double>(receiverRequests) / iterations;
    state.counters["slot2"] = static_cast<double>(slot2Requests) / iterations;
}

BENCHMARK(BM_ReceiverArrivalToHydratedMouse)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

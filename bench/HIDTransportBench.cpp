// The transport's own cost beside a device's 1 to 30 ms: one request/reply round trip through the
// device handle, and the fan-out of input reports to several subscribers.
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystemDevice.h"
#include "sim/SimulatedHIDBus.h"

#include <asio/post.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation, so the figures show what the transport allocates per report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvel {
namespace {

// Answers every long request at once with its echo, as a device with no latency would.
class EchoDevice final : public sim::SimulatedHIDEndpoint {
public:
    using SimulatedHIDEndpoint::SimulatedHIDEndpoint;
    void send(std::vector<uint8_t> report) { sendInputReport(std::move(report)); }

protected:
    void handleOutputReport(std::vector<uint8_t> report) override { sendInputReport(std::move(report)); }
};

struct Transport {
    sim::SimulatedHIDBus bus;
    std::shared_ptr<EchoDevice> endpoint = std::make_shared<EchoDevice>(sim::HIDEndpointDescription{});
    std::shared_ptr<SimulatedHIDSystemDevice> device;
    std::shared_ptr<HIDRunLoop> loop = std::make_shared<HIDRunLoop>();
    std::shared_ptr<VirtualClock> sharedClock = std::make_shared<VirtualClock>();
    VirtualClock& clock = *sharedClock;
    std::shared_ptr<IOKitHIDDeviceHandle> handle;

    Transport() {
        bus.plug(endpoint);
        device = std::make_shared<SimulatedHIDSystemDevice>(endpoint);
        device->open();
        handle = IOKitHIDDeviceHandle::create(device, loop, HIDReportFraming::shortAndLong, sharedClock);
    }
};

asio::awaitable<void> roundTrips(benchmark::State& state, Transport& transport) {
    HIDReport request(20, 0);
    request[0] = 0x11;
    request[1] = 0x01;
    request[2] = 0x02;
    request[3] = 0x11;
    for (auto _ : state) {
        auto reply = co_await transport.handle->sendReport(request, std::chrono::seconds(1));
        benchmark::DoNotOptimize(reply);
    }
    transport.loop->stop();
}

// Sender and HID thread share one loop here, so the figure is the transport's work alone.
void BM_RequestReplyRoundTrip(benchmark::State& state) {
    Transport transport;
    const auto before = allocations.load();
    spawnTask(transport.loop->executor(), roundTrips(state, transport));
    transport.loop->run();
    state.counters["allocs/trip"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RequestReplyRoundTrip);

asio::awaitable<void> drainStream(HIDInputReportStream stream, uint64_t& received) {
    while (auto report = co_await stream.next()) received += report->size() != 0;
}

// 10,000 input reports, each delivered to 4 subscribers that keep up.
void BM_FanOutToFourSubscribers(benchmark::State& state) {
    constexpr int reports = 10'000;
    constexpr int subscribers = 4;
    Transport transport;
    uint64_t received = 0;
    for (int i = 0; i < subscribers; ++i) {
        spawnTask(transport.loop->executor(), drainStream(transport.handle->inputReports(), received));
    }
    transport.loop->context().poll();
    const std::vector<uint8_t> report = {0x11, 0x01, 0x04, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto before = allocations.load();
    for (auto _ : state) {
        for (int i = 0; i < reports; ++i) {
            transport.endpoint->send(report);
            transport.loop->context().poll();
        }
    }
    const double deliveries = static_cast<double>(state.iterations()) * reports * subscribers;
    state.counters["ns/report/subscriber"] =
        benchmark::Counter(deliveries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/report"] = benchmark::Counter(static_cast<double>(allocations.load() - before) /
                                                         (static_cast<double>(state.iterations()) * reports));
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_FanOutToFourSubscribers)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

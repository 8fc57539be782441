// The transport as the program runs it: input reports fanned out to subscribers, request time-outs
// on the real boot-time clock, the round trip across the HID thread, and an idle process.
#include "bench/ThreadWakeUps.h"
#include "concurrency/Actor.h"
#include "concurrency/ContinuousClock.h"
#include "concurrency/GlobalQueue.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "concurrency/detail/TimerQueue.h"
#include "hid/HIDManager.h"
#include "hid/HIDThread.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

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

using namespace std::chrono_literals;

// A system device with nothing behind it: the benchmark hands reports to the handle's callback
// as the hidraw reader does, and a write is answered at once with its echo.
class DirectDevice final : public HIDSystemDevice {
public:
    std::optional<HIDPropertyValue> property(std::string_view) const override { return std::nullopt; }
    IOResult open() override { return kIOReturnSuccess; }
    IOReturn close() override { return kIOReturnSuccess; }
    IOResult setOutputReport(std::span<const uint8_t> report) override {
        writerCPU.store(sched_getcpu(), std::memory_order_relaxed);
        if (echo) deliver(report);
        return kIOReturnSuccess;
    }
    void registerInputReportCallback(std::size_t, InputReportCallback callback) override {
        callback_ = std::move(callback);
    }
    void schedule(HIDRunLoop&) override {}
    void unschedule(HIDRunLoop&) override {}

    void deliver(std::span<const uint8_t> report) {
        if (callback_) callback_(kIOReturnSuccess, report);
    }
    bool echo = true;
    std::atomic<int> writerCPU{-1}; // where the last write (and its echo) ran

private:
    InputReportCallback callback_;
};

const std::vector<uint8_t> request = {0x11, 0x01, 0x02, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

asio::awaitable<void> drainStream(HIDInputReportStream stream, uint64_t& received) {
    while (auto report = co_await stream.next()) received += report->size() != 0;
}

// Input reports through the handle to N streams whose readers keep up; the HID thread's loop and
// the readers' executor are one loop here, so the figure is the transport's work alone. Second
// argument 1: each reader runs on its own serial executor (strand) of that loop, as an actor's task does.
void BM_InputReportFanOut(benchmark::State& state) {
    const auto subscribers = static_cast<int>(state.range(0));
    const bool onStrands = state.range(1) != 0;
    auto device = std::make_shared<DirectDevice>();
    auto loop = std::make_shared<HIDRunLoop>();
    auto handle =
        IOKitHIDDeviceHandle::create(device, loop, HIDReportFraming::shortAndLong, std::make_shared<VirtualClock>());
    uint64_t received = 0;
    for (int i = 0; i < subscribers; ++i) {
        const auto executor =
            onStrands ? asio::any_io_executor(makeSerialExecutor(loop->executor())) : loop->executor();
        spawnTask(executor, drainStream(handle->inputReports(), received));
    }
    const std::vector<uint8_t> report = {0x11, 0x01, 0x04, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Warm-up: the executor's recycled memory for frames and posts settles.
    for (int i = 0; i < 1000; ++i) {
        device->deliver(report);
        loop->context().poll();
    }
    const auto before = allocations.load();
    const auto receivedBefore = received;
    for (auto _ : state) {
        device->deliver(report);
        loop->context().poll();
    }
    const auto reports = static_cast<double>(state.iterations());
    state.counters["allocs/report"] = static_cast<double>(allocations.load() - before) / reports;
    state.counters["reads/report"] = static_cast<double>(received - receivedBefore) / reports;
    state.counters["ns/report/subscriber"] =
        benchmark::Counter(reports * subscribers, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    handle->close();
    loop->context().poll();
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_InputReportFanOut)->ArgsProduct({{1, 4, 16}, {0, 1}});

asio::awaitable<void> sendAll(benchmark::State& state, IOKitHIDDeviceHandle& handle) {
    for (auto _ : state) {
        auto reply = co_await handle.sendReport(request);
        benchmark::DoNotOptimize(reply);
    }
}

// Requests with the default time-out on the real boot-time clock: how often the clock's one
// timer is armed (a system call) and wakes a thread of the global queue, per request.
void BM_RequestTimeoutsOnTheRealClock(benchmark::State& state) {
    GlobalQueue queue;
    auto clock = std::make_shared<ContinuousClock>(queue.executor());
    auto device = std::make_shared<DirectDevice>();
    auto loop = std::make_shared<HIDRunLoop>();
    auto handle = IOKitHIDDeviceHandle::create(device, loop, HIDReportFraming::shortAndLong, clock);
    const auto before = clock->timerStatistics();
    auto sender = spawnTask(loop->executor(), sendAll(state, *handle));
    while (!sender.isFinished()) loop->context().run_one();
    const auto after = clock->timerStatistics();
    const auto requests = static_cast<double>(state.iterations());
    state.counters["requests"] = requests;
    state.counters["timer arms"] = static_cast<double>(after.arms - before.arms);
    state.counters["timer wake-ups"] = static_cast<double>(after.wakeups - before.wakeups);
    handle->close();
}
BENCHMARK(BM_RequestTimeoutsOnTheRealClock)->Iterations(100'000);

// Round-trip samples in nanoseconds, split by whether both threads of the round trip ran on one CPU.
// Waking a thread on another, idle CPU costs far more than a hop on one CPU on a virtual machine
// whose idle CPUs halt at once; the scheduler picks either from one round trip to the next, so the
// overall median flips between the two modes, and only the medians of each mode compare.
struct RoundTripSamples {
    std::vector<double> all, oneCPU, twoCPUs;

    RoundTripSamples() { all.reserve(1'000'000); }
    void add(std::chrono::steady_clock::duration elapsed, bool onOneCPU) {
        const auto ns = static_cast<double>(elapsed.count());
        all.push_back(ns);
        (onOneCPU ? oneCPU : twoCPUs).push_back(ns);
    }
};

// The median and 99th percentile of all samples, and each mode's median and share, as counters.
void reportPercentiles(benchmark::State& state, RoundTripSamples& samples) {
    for (auto* mode : {&samples.all, &samples.oneCPU, &samples.twoCPUs}) std::sort(mode->begin(), mode->end());
    if (samples.all.empty()) return;
    const auto median = [](const std::vector<double>& sorted) { return sorted[sorted.size() / 2] / 1000.0; };
    state.counters["median_us"] = median(samples.all);
    state.counters["p99_us"] = samples.all[samples.all.size() * 99 / 100] / 1000.0;
    if (!samples.oneCPU.empty()) state.counters["one_cpu_median_us"] = median(samples.oneCPU);
    if (!samples.twoCPUs.empty()) state.counters["two_cpus_median_us"] = median(samples.twoCPUs);
    state.counters["two_cpus_share"] =
        static_cast<double>(samples.twoCPUs.size()) / static_cast<double>(samples.all.size());
}

asio::awaitable<void> timedSends(benchmark::State& state, std::shared_ptr<HIDDeviceHandle> handle,
                                 const DirectDevice& device, RoundTripSamples& samples) {
    for (auto _ : state) {
        const int callerCPU = sched_getcpu();
        const auto start = std::chrono::steady_clock::now();
        auto reply = co_await handle->sendReport(request);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const int writer = device.writerCPU.load(std::memory_order_relaxed);
        samples.add(elapsed, callerCPU == writer && sched_getcpu() == writer);
        benchmark::DoNotOptimize(reply);
    }
}

// The round trip as the program runs it: the caller on its own executor and thread, the write and
// the reply on the HID thread, the time-out on the real boot-time clock and the global queue.
void BM_RoundTripAcrossTheHIDThread(benchmark::State& state) {
    GlobalQueue queue;
    auto clock = std::make_shared<ContinuousClock>(queue.executor());
    auto thread = HIDThread::startNew();
    auto device = std::make_shared<DirectDevice>();
    auto handle = IOKitHIDDeviceHandle::create(device, thread->runLoop(), HIDReportFraming::shortAndLong, clock);
    asio::io_context caller;
    RoundTripSamples samples;
    spawnTask(caller.get_executor(), timedSends(state, handle, *device, samples));
    caller.run();
    reportPercentiles(state, samples);
    handle->close();
    thread->runLoop()->stop();
    thread->waitUntilFinished(std::chrono::steady_clock::now() + 5s);
}
BENCHMARK(BM_RoundTripAcrossTheHIDThread)->Iterations(200'000);

asio::awaitable<void> pingPong(benchmark::State& state, asio::io_context& other, RoundTripSamples& samples) {
    for (auto _ : state) {
        const int homeCPU = sched_getcpu();
        int otherCPU = -1;
        const auto start = std::chrono::steady_clock::now();
        // The second thread runs a handler that posts the caller's completion back, as the HID
        // thread does with a reply. (`co_await asio::post(other)` would not do: it resumes the
        // coroutine on its own executor, so the coroutine never runs on the other thread.)
        auto hop = [&other, &otherCPU](auto completion) {
            asio::post(other, [&otherCPU, completion = std::move(completion)]() mutable {
                otherCPU = sched_getcpu();
                const auto home = asio::get_associated_executor(completion);
                asio::post(home, std::move(completion));
            });
        };
        auto operation =
            asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(hop), asio::use_awaitable);
        co_await std::move(operation);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.add(elapsed, homeCPU == otherCPU && sched_getcpu() == otherCPU);
    }
}

// The floor under any round trip of the program: a coroutine hopping to a second thread's loop
// and back, with nothing else done.
void BM_BareTwoThreadPingPong(benchmark::State& state) {
    asio::io_context caller, other;
    auto guard = asio::make_work_guard(other);
    std::thread otherThread([&] { other.run(); });
    RoundTripSamples samples;
    spawnTask(caller.get_executor(), pingPong(state, other, samples));
    caller.run();
    guard.reset();
    otherThread.join();
    reportPercentiles(state, samples);
}
BENCHMARK(BM_BareTwoThreadPingPong)->Iterations(200'000);

asio::awaitable<void> sleepLoop(Clock& clock, std::atomic<uint64_t>& sleeps) {
    for (;;) {
        co_await sleepFor(clock, 5s);
        ++sleeps;
    }
}

// A receiver and a mouse open through the HID manager (simulated back-end, real HID thread), a
// report subscriber, and (argument 1) a task sleeping 5 s at a time on the continuous clock: every wake-up of
// the process during a quiet window (60 s, or KORVEL_IDLE_SECONDS) is counted, by thread (context
// switches from /proc). A sleep's own wake-ups are those of the global queue's threads running its
// timer and of the sleeper's executor resuming it.
void BM_IdleProcessWakeUps(benchmark::State& state) {
    const char* configured = std::getenv("KORVEL_IDLE_SECONDS");
    const auto window = std::chrono::seconds(configured ? std::atoi(configured) : 60);
    GlobalQueue queue;
    for (int i = 0; i < 2; ++i) {
        asio::post(queue.executor(), [] { pthread_setname_np(pthread_self(), "global queue"); });
    }
    auto clock = std::make_shared<ContinuousClock>(queue.executor());
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system(bus);
    auto receiver = sim::SimulatedReceiver::make(*clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(1, sim::SimulatedMouse::makeDefault());
    bus.plug(receiver);
    auto manager = std::make_shared<HIDManager>(system, clock);
    manager->start({{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt}});
    auto lease = manager->openDevice(manager->currentDevices().at(0).device);

    asio::io_context runtime;
    auto guard = asio::make_work_guard(runtime);
    uint64_t received = 0;
    std::atomic<uint64_t> sleeps{0};
    spawnTask(runtime.get_executor(), drainStream(lease->inputReports(), received));
    std::optional<Task<void>> sleeper;
    if (state.range(0) != 0) sleeper = spawnTask(runtime.get_executor(), sleepLoop(*clock, sleeps));
    std::thread runtimeThread([&] {
        pthread_setname_np(pthread_self(), "runtime");
        runtime.run();
    });

    for (auto _ : state) {
        std::this_thread::sleep_for(1s); // let start-up settle
        const auto sleepsBefore = sleeps.load();
        const auto switchesBefore = otherThreadsContextSwitches();
        std::this_thread::sleep_for(window);
        const auto switchesAfter = otherThreadsContextSwitches();
        const auto fired = sleeps.load() - sleepsBefore;
        uint64_t switches = 0;
        for (const auto& [name, count] : switchesAfter) {
            const auto before = switchesBefore.contains(name) ? switchesBefore.at(name) : 0;
            switches += count - before;
            state.counters["wake-ups of " + name] = static_cast<double>(count - before);
        }
        state.counters["window_s"] = static_cast<double>(window.count());
        state.counters["sleeps fired"] = static_cast<double>(fired);
        state.counters["wake-ups"] = static_cast<double>(switches);
    }

    if (sleeper) sleeper->cancel();
    guard.reset();
    lease.reset();
    manager->stop();
    runtime.stop();
    runtimeThread.join();
}
// With the sleeping task (1) and without it (0).
BENCHMARK(BM_IdleProcessWakeUps)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

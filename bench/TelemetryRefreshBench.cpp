// A monitored, hydrated mouse at rest on the real clock: what the runtime wakes for in a quiet
// minute, with the periodic telemetry refresh running (argument 1) and without it (0).
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/InMemoryProfilePersistence.h"
#include "bench/CountingHandle.h"
#include "bench/ThreadWakeUps.h"
#include "concurrency/ContinuousClock.h"
#include "concurrency/GlobalQueue.h"
#include "hid/HIDManager.h"
#include "platform/hid/InMemoryHIDAccessChecker.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;

// User and system CPU time of the whole process.
std::chrono::microseconds processCPUTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto total = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

// A Unifying receiver with the default mouse in slot 2, opened through the HID manager (simulated
// back-end, real HID thread, real boot-time clock), adopted with its whole feature table, its
// button-event task listening and (argument 1) the refresh loop started, as capability hydration
// leaves it. Every wake-up of another thread during a quiet window (60 s, or KORVEL_IDLE_SECONDS)
// is counted by thread, with the process's CPU time and the requests sent.
void BM_IdleHydratedMouse(benchmark::State& state) {
    const char* configured = std::getenv("KORVEL_IDLE_SECONDS");
    const auto window = std::chrono::seconds(configured ? std::atoi(configured) : 60);
    GlobalQueue queue;
    for (int i = 0; i < 2; ++i) {
        asio::post(queue.executor(), [] { pthread_setname_np(pthread_self(), "global queue"); });
    }
    auto clock = std::make_shared<ContinuousClock>(queue.executor());
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system(bus);
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    auto receiver = sim::SimulatedReceiver::make(*clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, mouse);
    bus.plug(receiver);
    auto manager = std::make_shared<HIDManager>(system, clock);
    manager->start({{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt}});
    const auto device = manager->currentDevices().at(0).device;
    auto counting = std::make_shared<CountingHandle>(manager->openDevice(device));

    asio::io_context loop;
    auto guard = asio::make_work_guard(loop);
    auto access = std::make_shared<InMemoryHIDAccessChecker>();
    access->listenPreflight = true;
    DeviceRuntime::Collaborators collaborators;
    collaborators.hidManager = manager;
    collaborators.accessChecker = access;
    collaborators.profilePersistence = std::make_shared<InMemoryProfilePersistence>();
    collaborators.continuousClock = clock;
    collaborators.suspendingClock = clock;
    collaborators.uuids = std::make_shared<SequentialUUIDGenerator>();
    collaborators.blockingExecutor = loop.get_executor();
    auto runtime = DeviceRuntime::make(loop.get_executor(), std::move(collaborators));

    // Before the loop runs: nothing else touches the runtime yet.
    Peer::deviceHandle(*runtime) = runtime->makeGatedHandle(counting, device.identity());
    auto& target = Peer::target(*runtime);
    target.isConnected = true;
    target.activeDeviceRef = device;
    target.activeTransportIdentity = transportRuntimeID(device);
    target.activeTransportProductID = 0xC52B;
    target.productID = 0x4082;
    target.activeTargetProductIDIsKnown = true;
    target.activeTargetIsReceiverBacked = true;
    target.deviceIndex = 2;
    target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, "M720", 2, "1A2B3C4D", 8};
    for (const auto& feature : mouse->profile().features) {
        if (const auto index = mouse->profile().featureIndex(feature.id)) target.featureIndexCache[feature.id] = *index;
    }
    target.featureIndexCacheIsAuthoritative = true;
    runtime->startButtonEventTask(Peer::deviceHandle(*runtime), 2, target.featureIndexCache);
    if (state.range(0) != 0) runtime->startPeriodicRefresh();

    std::thread runtimeThread([&] {
        pthread_setname_np(pthread_self(), "runtime");
        loop.run();
    });

    for (auto _ : state) {
        std::this_thread::sleep_for(1s); // let start-up settle
        const auto requestsBefore = counting->requests;
        const auto switchesBefore = otherThreadsContextSwitches();
        const auto cpuBefore = processCPUTime();
        std::this_thread::sleep_for(window);
        const auto cpu = processCPUTime() - cpuBefore;
        const auto switchesAfter = otherThreadsContextSwitches();
        uint64_t switches = 0;
        for (const auto& [name, count] : switchesAfter) {
            const auto before = switchesBefore.contains(name) ? switchesBefore.at(name) : 0;
            switches += count - before;
            state.counters["wake-ups of " + name] = static_cast<double>(count - before);
        }
        state.counters["window_s"] = static_cast<double>(window.count());
        state.counters["requests"] = static_cast<double>(counting->requests - requestsBefore);
        state.counters["wake-ups"] = static_cast<double>(switches);
        state.counters["cpu_ms"] = static_cast<double>(cpu.count()) / 1000.0;
    }

    std::promise<void> stopped;
    asio::post(loop, [&] {
        runtime->cancelPeriodicRefresh();
        runtime->cancelButtonEventTask();
        stopped.set_value();
    });
    stopped.get_future().wait();
    guard.reset();
    loop.stop();
    runtimeThread.join();
    Peer::deviceHandle(*runtime).reset();
    counting.reset();
    manager->stop();
}
BENCHMARK(BM_IdleHydratedMouse)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace korvel

BENCHMARK_MAIN();

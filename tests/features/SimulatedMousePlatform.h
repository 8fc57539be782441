#pragma once

#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDManager.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedHIDBus.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace korvel::testing {

// One simulated device on the bus, opened through the real HID manager: its HID thread answers,
// the test's loop runs the use cases.
//
// The devices' input reports (replies and notifications) are held until syncHIDThread, so the loop
// never sees a reply arrive while it runs: what a turn of the loop does is the same however fast
// the HID thread is, and a turn that finds nothing to run has nothing on its way either.
struct SimulatedMousePlatform {
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system{bus};
    std::shared_ptr<VirtualClock> sharedClock = std::make_shared<VirtualClock>();
    VirtualClock& clock = *sharedClock;
    asio::io_context io;
    std::shared_ptr<HIDManager> manager = std::make_shared<HIDManager>(system, sharedClock);
    std::shared_ptr<HIDDeviceHandle> handle;

    SimulatedMousePlatform() { system.inputGate().hold(); }

    ~SimulatedMousePlatform() {
        handle.reset();
        manager->stop();
    }

    HIDDeviceHandle& open(std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint, const HIDManager::DeviceMatch& match) {
        bus.plug(std::move(endpoint));
        manager->start({match});
        const auto devices = manager->currentDevices();
        if (devices.size() != 1) throw std::logic_error("the simulated device was not matched");
        handle = manager->openDevice(devices[0].device);
        return *handle;
    }

    // Runs the operation to its end (or its error), the test's loop and the HID thread in turns.
    // When neither has anything left to do and `mayFireTimeout` holds, the clock moves to its next
    // deadline (a pending request's time-out); without one the operation is stuck and this throws.
    // Only quiet moments fire time-outs, so no reply on its way races one.
    using FirePredicate = std::function<bool()>;
    template <typename T>
    T run(asio::awaitable<T> operation, FirePredicate mayFireTimeout = nullptr) {
        using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        spawnTask(io.get_executor(), capture<T>(std::move(operation), value, error, done));
        while (!done) {
            syncHIDThread();
            io.restart();
            if (io.poll() > 0 || done) continue;
            const auto next = mayFireTimeout && mayFireTimeout() ? clock.nextDeadline() : std::nullopt;
            if (!next) throw std::runtime_error("the operation is stuck: nothing is left to run");
            clock.advanceTo(*next);
        }
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*value);
    }

    // Runs the loop and the HID thread until `done` holds; the clock moves to its next deadline only
    // when nothing else is left to run. False when `done` still fails after `limit` of virtual time.
    bool runUntil(const std::function<bool()>& done, Duration limit) {
        const auto end = clock.now() + limit;
        while (!done()) {
            syncHIDThread();
            io.restart();
            if (io.poll() > 0) continue;
            const auto next = clock.nextDeadline();
            if (!next || *next > end) return done();
            clock.advanceTo(*next);
        }
        return true;
    }

    // Runs everything due within `duration` of virtual time, and the clock to its end.
    void runFor(Duration duration) {
        const auto end = clock.now() + duration;
        for (;;) {
            runPending();
            const auto next = clock.nextDeadline();
            if (!next || *next > end) break;
            clock.advanceTo(*next);
        }
        clock.advanceTo(end);
        runPending();
    }

    // Runs what is ready, on the loop and the HID thread, without moving the clock.
    void runPending() {
        do {
            syncHIDThread();
            io.restart();
        } while (io.poll() > 0);
    }

    // Returns once everything the HID thread was given so far has run there, and every input report
    // the devices sent meanwhile has reached the host: then nothing is on its way to the loop.
    void syncHIDThread() {
        do {
            drainHIDThread();
        } while (system.inputGate().release() > 0);
    }

    // Returns once everything the HID thread was given so far has run there, and what that work
    // posted there in turn, a few hops deep.
    void drainHIDThread() {
        const auto thread = manager->hidThread();
        if (!thread || !thread->runLoop() || thread->runLoop()->isStopped()) return;
        auto& context = thread->runLoop()->context();
        std::promise<void> reached;
        auto future = reached.get_future();
        std::function<void(int)> hop = [&](int left) {
            if (left == 0) return reached.set_value();
            asio::post(context, [&hop, left] { hop(left - 1); });
        };
        hop(8);
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("the HID thread did not answer within 10 s");
    }

    // Runs `operation` and keeps its value or error, then sets `done`.
    template <typename T, typename Value>
    static asio::awaitable<void> capture(asio::awaitable<T> operation, std::optional<Value>& value,
                                         std::exception_ptr& error, bool& done) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                value.emplace();
            } else {
                auto result = co_await std::move(operation);
                value.emplace(std::move(result));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }
};

} // namespace korvel::testing

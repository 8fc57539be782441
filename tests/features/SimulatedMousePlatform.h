#pragma once

#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDManager.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedHIDBus.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace korvel::testing {

// One simulated device on the bus, opened through the real HID manager: its HID thread answers,
// the test's loop runs the use cases.
struct SimulatedMousePlatform {
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system{bus};
    VirtualClock clock;
    asio::io_context io;
    std::shared_ptr<HIDManager> manager = std::make_shared<HIDManager>(system, clock);
    std::shared_ptr<HIDDeviceHandle> handle;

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

    // Runs the operation to its end (or its error), waiting at most 10 s for the HID thread. While
    // `mayFireTimeout` holds, a pending request is timed out by moving the clock to its deadline:
    // callers allow it only once the device has swallowed the request, so no reply races its time-out.
    using FirePredicate = std::function<bool()>;
    template <typename T>
    T run(asio::awaitable<T> operation, FirePredicate mayFireTimeout = nullptr) {
        using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        spawnTask(io.get_executor(), capture<T>(std::move(operation), value, error, done));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_for(std::chrono::milliseconds(5));
            if (mayFireTimeout && !done && mayFireTimeout()) {
                if (const auto next = clock.nextDeadline()) clock.advanceTo(*next);
            }
        }
        if (!done) throw std::runtime_error("the operation did not end within 10 s");
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) return std::move(*value);
    }

private:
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

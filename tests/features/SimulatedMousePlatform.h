#pragma once

#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDManager.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedHIDBus.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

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

    // Runs the operation to its end (or its error), waiting at most 10 s for the HID thread.
    void run(asio::awaitable<void> operation) {
        std::exception_ptr error;
        bool done = false;
        spawnTask(io.get_executor(), capture(std::move(operation), error, done));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_for(std::chrono::milliseconds(5));
        }
        if (!done) throw std::runtime_error("the operation did not end within 10 s");
        if (error) std::rethrow_exception(error);
    }

private:
    static asio::awaitable<void> capture(asio::awaitable<void> operation, std::exception_ptr& error, bool& done) {
        try {
            co_await std::move(operation);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }
};

} // namespace korvel::testing

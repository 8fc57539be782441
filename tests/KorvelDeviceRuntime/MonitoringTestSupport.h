#pragma once

#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

// Monitoring over the simulated bus: devices plugged before or after the start, and a loop that
// runs until the runtime has settled.
namespace korvel::testing {

struct MonitoringHarness : RuntimeHarness {
    DeviceRuntime* runtimePointer = nullptr;
    Task<void> monitoring;
    asio::io_context* blockingLane = nullptr;

    // The runtime's blocking calls run on `lane` when given, a loop the test turns by hand (and this
    // harness once more when it goes), else on the test's loop.
    explicit MonitoringHarness(asio::io_context* lane = nullptr) : blockingLane(lane) {
        runtimePointer = lane ? &make(nullptr, lane->get_executor()) : &make();
    }
    // Stopped, so that no task is left holding the runtime's handles when the loop goes.
    ~MonitoringHarness() {
        try {
            auto stop = spawnTask(platform.io.get_executor(), rt().stopMonitoring());
            drain();
            if (blockingLane) {
                blockingLane->restart();
                blockingLane->poll();
            }
            run(stop.value());
            drain();
        } catch (...) {
        }
    }
    DeviceRuntime& rt() { return *runtimePointer; }

    // A Unifying receiver with `mouse` in slot 2 (wireless product 0x4082).
    std::shared_ptr<sim::SimulatedReceiver> plugReceiver(std::shared_ptr<sim::SimulatedMouse> mouse,
                                                         uint64_t locationID = 0x14100000) {
        auto receiver =
            sim::SimulatedReceiver::make(platform.clock, sim::SimulatedReceiver::Family::unifying, locationID);
        if (mouse) receiver->pair(2, std::move(mouse));
        platform.bus.plug(receiver);
        return receiver;
    }
    std::shared_ptr<sim::SimulatedBluetoothMouse> plugBluetoothMouse(std::shared_ptr<sim::SimulatedMouse> mouse) {
        auto endpoint = sim::SimulatedBluetoothMouse::make(platform.clock, std::move(mouse));
        platform.bus.plug(endpoint);
        return endpoint;
    }

    void startMonitoring() { monitoring = spawnTask(platform.io.get_executor(), rt().startMonitoring()); }

    // Runs the loop and the HID thread until `done` holds; the virtual clock moves to its next
    // deadline only when nothing else is left to run.
    void runUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 100000; ++turn) {
            if (done()) return;
            platform.syncHIDThread();
            platform.io.restart();
            if (platform.io.poll() > 0) continue;
            const auto next = platform.clock.nextDeadline();
            if (!next) break;
            platform.clock.advanceTo(*next);
        }
        if (!done()) throw std::runtime_error("the runtime did not settle");
    }
    // Until every discovery run has ended.
    void settle() {
        runUntil([this] {
            return DeviceRuntimeTestPeer::discoveryIDs(rt()).empty() &&
                   DeviceRuntimeTestPeer::probingDeviceRefs(rt()).empty();
        });
    }

    HIDDeviceRef deviceWithProductID(int64_t productID) {
        for (const auto& current : platform.manager->currentDevices()) {
            if (current.productID == productID) return current.device;
        }
        throw std::logic_error("no such device");
    }
};

} // namespace korvel::testing

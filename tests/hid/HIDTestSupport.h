#pragma once

#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "hid/HIDError.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystemDevice.h"
#include "sim/SimulatedHIDBus.h"

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace korvel::testing {

using namespace std::chrono_literals;

// An endpoint that records what the host writes and answers only when the test says so.
class ScriptedEndpoint final : public sim::SimulatedHIDEndpoint {
public:
    using SimulatedHIDEndpoint::SimulatedHIDEndpoint;

    std::vector<HIDReport> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }
    void send(HIDReport report) { sendInputReport(std::move(report)); }

protected:
    void handleOutputReport(std::vector<uint8_t> report) override {
        std::lock_guard lock(mutex_);
        written_.push_back(std::move(report));
    }

private:
    mutable std::mutex mutex_;
    std::vector<HIDReport> written_;
};

inline sim::HIDEndpointDescription receiverEndpoint() {
    sim::HIDEndpointDescription d;
    d.productID = 0xC52B;
    d.product = "USB Receiver";
    d.primaryUsagePage = 0xFF00;
    d.primaryUsage = 1;
    d.deviceUsagePairs = {{0xFF00, 1}};
    return d;
}

inline sim::HIDEndpointDescription bluetoothEndpoint() {
    sim::HIDEndpointDescription d;
    d.productID = 0xB023;
    d.product = "MX Master 3";
    d.busType = 0x05;
    d.transport = "Bluetooth Low Energy";
    d.primaryUsagePage = 1;
    d.primaryUsage = 2;
    d.deviceUsagePairs = {{1, 2}, {0xFF43, 0x0202}};
    return d;
}

inline std::string closedText() { return "The HID device was disconnected while Korvel was waiting for a response."; }

// A long HID++ 2.0 request to `index`, feature index 0x02, function 1, software id 1 (which the
// handle replaces with its own).
inline HIDReport longRequest(uint8_t index = 0x01) {
    HIDReport report(20, 0);
    report[0] = 0x11;
    report[1] = index;
    report[2] = 0x02;
    report[3] = 0x11;
    return report;
}

inline HIDReport longReply(uint8_t index = 0x01, uint8_t softwareNibble = 0x11) {
    HIDReport report = longRequest(index);
    report[3] = softwareNibble;
    report[4] = 0x55;
    return report;
}

// What a send ended with, as text: "reply <hex>", an error text, or "pending".
struct SendOutcome {
    std::string text = "pending";
    bool done() const { return text != "pending"; }
};

// The HID thread's loop, the sender's executor and a virtual clock, all driven by the test.
struct HandleFixture {
    explicit HandleFixture(sim::HIDEndpointDescription description = receiverEndpoint(),
                           HIDReportFraming framing = HIDReportFraming::shortAndLong,
                           std::shared_ptr<Clock> handleClock = nullptr)
        : endpoint(std::make_shared<ScriptedEndpoint>(std::move(description))) {
        bus.plug(endpoint);
        device = std::make_shared<SimulatedHIDSystemDevice>(endpoint);
        device->open();
        handle = IOKitHIDDeviceHandle::create(device, loop, framing, handleClock ? handleClock : sharedClock);
    }

    sim::SimulatedHIDBus bus;
    std::shared_ptr<ScriptedEndpoint> endpoint;
    std::shared_ptr<SimulatedHIDSystemDevice> device;
    std::shared_ptr<HIDRunLoop> loop = std::make_shared<HIDRunLoop>();
    asio::io_context io;
    std::shared_ptr<VirtualClock> sharedClock = std::make_shared<VirtualClock>();
    VirtualClock& clock = *sharedClock;
    std::shared_ptr<IOKitHIDDeviceHandle> handle;

    void drain() {
        for (int round = 0; round < 10; ++round) {
            io.restart();
            const auto ran = loop->context().poll() + io.poll();
            if (ran == 0) return;
        }
    }

    void advance(Duration by) {
        drain();
        clock.advance(by);
        drain();
    }

    static std::string hex(const HIDReport& report) {
        std::string text;
        for (auto byte : report) text += fmt::format("{}{:02X}", text.empty() ? "" : " ", byte);
        return text;
    }

    static asio::awaitable<void> record(asio::awaitable<HIDReport> send, SendOutcome& outcome) {
        try {
            auto reply = co_await std::move(send);
            outcome.text = "reply " + hex(reply);
        } catch (const std::exception& e) {
            outcome.text = e.what();
        }
    }

    // Starts a send on the sender's executor; the outcome fills in as the test drives time.
    void send(SendOutcome& outcome, HIDReport report, std::optional<Duration> timeout = std::nullopt) {
        spawnTask(io.get_executor(), record(handle->sendReport(std::move(report), timeout), outcome));
        drain();
    }

    // The device answers on its own thread; the handle sees it on the run loop.
    void reply(HIDReport report) {
        endpoint->send(std::move(report));
        drain();
    }

    // The function byte (function and software id) of the last request written.
    uint8_t lastFunctionByte() const {
        const auto written = endpoint->written();
        return written.empty() || written.back().size() < 4 ? 0 : written.back()[3];
    }

    // longReply() answering the last request written, software id included.
    HIDReport echo(uint8_t index = 0x01) const { return longReply(index, lastFunctionByte()); }
};

} // namespace korvel::testing

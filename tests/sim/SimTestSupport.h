#pragma once

#include "concurrency/VirtualClock.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedHIDEndpoint.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace korvel::sim::testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A HID++ report written out: the given leading bytes, zero-padded to the form's length.
inline Bytes shortReport(std::initializer_list<uint8_t> head) {
    Bytes bytes(head);
    bytes.resize(7, 0);
    return bytes;
}

inline Bytes longReport(std::initializer_list<uint8_t> head) {
    Bytes bytes(head);
    bytes.resize(20, 0);
    return bytes;
}

inline Bytes longReport(std::initializer_list<uint8_t> head, const char* text) {
    Bytes bytes(head);
    for (const char* c = text; *c; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    bytes.resize(20, 0);
    return bytes;
}

// Plugs an endpoint into a bus and records every input report it sends, from any thread.
class HostSide {
public:
    explicit HostSide(std::shared_ptr<SimulatedHIDEndpoint> endpoint) : endpoint_(std::move(endpoint)) {
        endpoint_->setInputReportHandler([this](Bytes report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
        });
        bus.plug(endpoint_);
    }
    ~HostSide() { endpoint_->setInputReportHandler(nullptr); }

    bool write(const Bytes& report) { return endpoint_->writeOutputReport(report); }

    // Everything received since the last call.
    std::vector<Bytes> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(reports_, {});
    }

    // Writes one request and takes what arrived synchronously.
    std::vector<Bytes> exchange(const Bytes& request) {
        write(request);
        return take();
    }

    SimulatedHIDBus bus;

private:
    std::shared_ptr<SimulatedHIDEndpoint> endpoint_;
    std::mutex mutex_;
    std::vector<Bytes> reports_;
};

} // namespace korvel::sim::testing

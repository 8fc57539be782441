#pragma once

#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedHIDEndpoint.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvel {

// Stands between the host and a device model: counts the output reports the host writes, passes
// them on and passes the model's input reports back. The model is plugged into a bus of its own,
// as a model only answers while plugged.
class CountingEndpoint final : public sim::SimulatedHIDEndpoint {
public:
    explicit CountingEndpoint(std::shared_ptr<sim::SimulatedHIDEndpoint> inner)
        : SimulatedHIDEndpoint(inner->description()),
          inner_(std::move(inner)) {
        innerBus_.plug(inner_);
        inner_->setInputReportHandler([this](std::vector<uint8_t> report) { sendInputReport(std::move(report)); });
    }
    ~CountingEndpoint() override { inner_->setInputReportHandler(nullptr); }

    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> receiverRequests{0}; // device index 0xFF: the receiver's own registers
    std::atomic<uint64_t> slot2Requests{0};    // the mouse

protected:
    void handleOutputReport(std::vector<uint8_t> report) override {
        ++requests;
        if (report.size() > 1 && report[1] == 0xFF) ++receiverRequests;
        if (report.size() > 1 && report[1] == 0x02) ++slot2Requests;
        inner_->writeOutputReport(report);
    }

private:
    sim::SimulatedHIDBus innerBus_;
    std::shared_ptr<sim::SimulatedHIDEndpoint> inner_;
};

} // namespace korvel

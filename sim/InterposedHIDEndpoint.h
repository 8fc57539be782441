#pragma once

#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedHIDEndpoint.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel::sim {

// Stands between the host and a device model: shows each output report the host writes to
// `observe`, passes it on and passes the model's input reports back. The model is plugged into a bus
// of its own, as a model only answers while plugged.
class InterposedHIDEndpoint : public SimulatedHIDEndpoint {
public:
    explicit InterposedHIDEndpoint(std::shared_ptr<SimulatedHIDEndpoint> inner)
        : SimulatedHIDEndpoint(inner->description()),
          inner_(std::move(inner)) {
        innerBus_.plug(inner_);
        inner_->setInputReportHandler([this](std::vector<uint8_t> report) {
            if (passes(report)) sendInputReport(std::move(report));
        });
    }
    ~InterposedHIDEndpoint() override { inner_->setInputReportHandler(nullptr); }

protected:
    // Called on the thread that writes the report.
    virtual void observe(const std::vector<uint8_t>& report) = 0;
    // Whether an input report of the model reaches the host, as a lost radio report does not.
    virtual bool passes(const std::vector<uint8_t>&) { return true; }

    void handleOutputReport(std::vector<uint8_t> report) final {
        observe(report);
        inner_->writeOutputReport(report);
    }

private:
    SimulatedHIDBus innerBus_;
    std::shared_ptr<SimulatedHIDEndpoint> inner_;
};

} // namespace korvel::sim

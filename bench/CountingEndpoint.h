#pragma once

#include "sim/InterposedHIDEndpoint.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace korvel {

// Counts the output reports the host writes to a device model.
class CountingEndpoint final : public sim::InterposedHIDEndpoint {
public:
    using InterposedHIDEndpoint::InterposedHIDEndpoint;

    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> receiverRequests{0}; // device index 0xFF: the receiver's own registers
    std::atomic<uint64_t> slot2Requests{0};    // the mouse

protected:
    void observe(const std::vector<uint8_t>& report) override {
        ++requests;
        if (report.size() > 1 && report[1] == 0xFF) ++receiverRequests;
        if (report.size() > 1 && report[1] == 0x02) ++slot2Requests;
    }
};

} // namespace korvel

#pragma once

#include "concurrency/Clock.h"

#include <cstdint>
#include <vector>

namespace korvel::sim {

// What a simulated device sends back for one request: input reports delivered back to back after
// one delay. No reports means silence.
struct SimulatedReplies {
    Duration delay{0};
    std::vector<std::vector<uint8_t>> reports;

    bool operator==(const SimulatedReplies&) const = default;
};

} // namespace korvel::sim

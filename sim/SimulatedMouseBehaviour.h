#pragma once

#include "concurrency/Clock.h"

namespace korvel::sim {

// How a simulated mouse answers, beyond what it answers: the quirks real mice show.
struct SimulatedMouseBehaviour {
    Duration latency{0};                    // before the reply arrives; zero replies inside the write
    bool silent = false;                    // no reply at all (a sleeping mouse)
    bool zeroSetReportingReply = false;     // 0x1B04 set reporting answered with all-zero parameters
    bool repeatReply = false;               // the reply arrives twice
    bool interleaveOtherSoftwareID = false; // a reply carrying another software id arrives first

    bool operator==(const SimulatedMouseBehaviour&) const = default;
};

} // namespace korvel::sim

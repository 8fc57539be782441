#pragma once

#include "platform/identity/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The parameters of one discovery run.
struct DiscoveryProbeContext {
    int64_t generation = 0; // the discovery generation at the start; the run is stale once it moves
    UUID discoveryID;       // the run's discovery-task record
    bool allowsReplacingConnectedTarget = false;
    std::optional<std::string> preferredTransportIdentity; // wins a tie against the adopted target
};

} // namespace korvel

#pragma once

#include "platform/identity/UUID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The parameters of one discovery run of one HID device.
struct DiscoveryProbeContext {
    int64_t generation = 0; // the discovery generation at arrival; the run is stale once it moved
    UUID discoveryID;       // the run's record in the runtime's discovery tasks
    bool allowsReplacingConnectedTarget = false;
    std::optional<std::string> preferredTransportIdentity; // wins a tie against the adopted target
};

} // namespace korvel

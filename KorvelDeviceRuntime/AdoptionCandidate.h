#pragma once

#include "KorvelDeviceRuntime/AdoptedDeviceIdentity.h"
#include "KorvelDeviceRuntime/ReceiverSlotSnapshot.h"

#include <cstdint>
#include <map>
#include <optional>

namespace korvel {

// One probed target of a discovery run that could become the active target.
struct AdoptionCandidate {
    AdoptedDeviceIdentity identity;
    uint8_t deviceIndex = 0;              // the slot 1 to 6, or the Bluetooth index
    std::map<uint16_t, uint8_t> features; // never empty
    bool featureSetIsAuthoritative = false;
    std::optional<ReceiverSlotSnapshot> receiverSlotSnapshot; // none for a direct mouse

    bool operator==(const AdoptionCandidate&) const = default;
};

} // namespace korvel

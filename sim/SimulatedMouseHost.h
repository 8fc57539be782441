#pragma once

#include <cstdint>
#include <vector>

namespace korvel::sim {

class SimulatedMouse;

// Where a simulated mouse is connected: a receiver slot or a Bluetooth endpoint. Called on the
// scripting thread, outside the mouse's lock.
class SimulatedMouseHost {
public:
    virtual ~SimulatedMouseHost() = default;

    // An unasked long report; the host fills in the device index (byte 1).
    virtual void mouseDidNotify(const SimulatedMouse& mouse, std::vector<uint8_t> report) = 0;
    virtual void mouseOnlineDidChange(const SimulatedMouse& mouse, bool online) = 0;
};

} // namespace korvel::sim

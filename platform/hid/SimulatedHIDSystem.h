#pragma once

#include "platform/hid/HIDSystemManager.h"
#include "sim/SimulatedHIDBus.h"

namespace korvel {

// The HID layer over the simulator: devices are the endpoints plugged into a SimulatedHIDBus.
class SimulatedHIDSystem final : public HIDSystemProviding {
public:
    explicit SimulatedHIDSystem(sim::SimulatedHIDBus& bus) : bus_(bus) {}

    std::shared_ptr<HIDSystemManager> createManager() override;

private:
    sim::SimulatedHIDBus& bus_;
};

} // namespace korvel

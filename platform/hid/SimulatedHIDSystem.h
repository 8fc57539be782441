#pragma once

#include "platform/hid/HIDSystemManager.h"
#include "platform/hid/SimulatedInputGate.h"
#include "sim/SimulatedHIDBus.h"

#include <memory>

namespace korvel {

// The HID layer over the simulator: devices are the endpoints plugged into a SimulatedHIDBus.
class SimulatedHIDSystem final : public HIDSystemProviding {
public:
    explicit SimulatedHIDSystem(sim::SimulatedHIDBus& bus) : bus_(bus) {}

    std::shared_ptr<HIDSystemManager> createManager() override;

    // Every device of every manager made here passes its input reports through this gate.
    SimulatedInputGate& inputGate() { return *inputGate_; }

private:
    sim::SimulatedHIDBus& bus_;
    const std::shared_ptr<SimulatedInputGate> inputGate_ = std::make_shared<SimulatedInputGate>();
};

} // namespace korvel

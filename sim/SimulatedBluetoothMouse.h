#pragma once

#include "concurrency/Clock.h"
#include "sim/SimulatedHIDEndpoint.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedMouseHost.h"
#include "sim/SimulatedReplies.h"

#include <cstdint>
#include <memory>

namespace korvel::sim {

// A mouse connected directly over Bluetooth Low Energy: its HID++ collection (0xFF43/0x0202) takes
// long reports only and the mouse answers at device index 0xFF. Short reports and other indexes
// get no answer. Offline or silent, it answers nothing; unplug it from the bus to disconnect it.
class SimulatedBluetoothMouse final : public SimulatedHIDEndpoint,
                                      public SimulatedMouseHost,
                                      public std::enable_shared_from_this<SimulatedBluetoothMouse> {
public:
    static constexpr uint8_t deviceIndex = 0xFF;

    static std::shared_ptr<SimulatedBluetoothMouse> make(Clock& clock, std::shared_ptr<SimulatedMouse> mouse,
                                                         uint64_t locationID = 0x5A0001);
    SimulatedBluetoothMouse(Clock& clock, std::shared_ptr<SimulatedMouse> mouse, uint64_t locationID); // use make()

    const std::shared_ptr<SimulatedMouse>& mouse() const { return mouse_; }

    void mouseDidNotify(const SimulatedMouse& mouse, std::vector<uint8_t> report) override;
    void mouseOnlineDidChange(const SimulatedMouse& mouse, bool online) override;

protected:
    void handleOutputReport(std::vector<uint8_t> report) override;

private:
    Clock& clock_;
    const std::shared_ptr<SimulatedMouse> mouse_;
};

} // namespace korvel::sim

#pragma once

#include "Korvel/state/HIDBackend.h"
#include "concurrency/GlobalQueue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class ContinuousClock;
class SimulatedHIDSystem;

namespace sim {
class SimulatedHIDBus;
class SimulatedMouse;
class SimulatedReceiver;
} // namespace sim

// The program over simulated devices, for tests on machines without a Logitech device: a Unifying
// receiver with one mouse of the default profile paired in slot 1, plugged from the start. The
// simulator runs its delayed replies on a clock and queue of its own.
class SimulatedHIDBackend final : public std::enable_shared_from_this<SimulatedHIDBackend> {
public:
    static constexpr const char* environmentVariable = "KORVEL_HID_BACKEND";

    // A back-end when KORVEL_HID_BACKEND is "simulated", nothing when it is unset or empty (the
    // system's devices). Any other value throws std::invalid_argument with a one-line reason.
    static std::shared_ptr<SimulatedHIDBackend> fromEnvironment();
    static std::shared_ptr<SimulatedHIDBackend> forSetting(std::optional<std::string_view> setting);

    static std::shared_ptr<SimulatedHIDBackend> make();

    // Logs the mouse's diverted controls as the program leaves them.
    ~SimulatedHIDBackend();

    SimulatedHIDBackend(const SimulatedHIDBackend&) = delete;
    SimulatedHIDBackend& operator=(const SimulatedHIDBackend&) = delete;

    // The program's HID back-end; what it hands out keeps this object alive.
    HIDBackend hidBackend();

    sim::SimulatedHIDBus& bus() { return *bus_; }
    const std::shared_ptr<sim::SimulatedReceiver>& receiver() const { return receiver_; }
    const std::shared_ptr<sim::SimulatedMouse>& mouse() const { return mouse_; }

    // The mouse's diverted control ids, ascending, and as "[0x00C3, 0x00C4]" ("[]" for none).
    std::vector<uint16_t> divertedControls() const;
    std::string divertedControlsSummary() const;

private:
    SimulatedHIDBackend();

    // Declared first: the simulator's timers run on it, so it is destroyed last.
    GlobalQueue queue_{1};
    const std::shared_ptr<ContinuousClock> clock_;
    const std::unique_ptr<sim::SimulatedHIDBus> bus_;
    const std::shared_ptr<sim::SimulatedMouse> mouse_;
    const std::shared_ptr<sim::SimulatedReceiver> receiver_;
    const std::unique_ptr<SimulatedHIDSystem> system_;
    const std::shared_ptr<HIDAccessChecking> access_;
};

} // namespace korvel

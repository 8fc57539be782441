#pragma once

#include <cstdint>
#include <vector>

namespace korvel::sim {

// HID report descriptors shaped like the real devices' ones.
struct SimulatedReportDescriptors {
    // A receiver's HID++ interface: vendor page 0xFF00, usage 1 with the short report 0x10
    // (6 data bytes), then usage 2 with the long report 0x11 (19 data bytes).
    static std::vector<uint8_t> receiverHIDPP();

    // A Bluetooth mouse: generic-desktop mouse (page 1, usage 2, report 0x02), then the HID++
    // collection 0xFF43/0x0202 with the long report 0x11 only.
    static std::vector<uint8_t> bluetoothMouse();
};

} // namespace korvel::sim

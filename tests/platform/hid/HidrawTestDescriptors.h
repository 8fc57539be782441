#pragma once

#include <cstdint>
#include <vector>

namespace korvel::test {

// The receiver and Bluetooth mouse descriptors are the simulator's (sim/SimulatedReportDescriptors.h).

// A keyboard: generic desktop page 1, usage 6.
inline const std::vector<uint8_t> keyboardDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0,
};

} // namespace korvel::test

#include "sim/SimulatedReportDescriptors.h"

namespace korvel::sim {

std::vector<uint8_t> SimulatedReportDescriptors::receiverHIDPP() {
    return {
        0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
        0x09, 0x01,       // usage (1)
        0xA1, 0x01,       // collection (application)
        0x85, 0x10,       //   report id (0x10)
        0x75, 0x08,       //   report size (8)
        0x95, 0x06,       //   report count (6)
        0x15, 0x00,       //   logical minimum (0)
        0x26, 0xFF, 0x00, //   logical maximum (255)
        0x09, 0x01,       //   usage (1)
        0x81, 0x00,       //   input (data, array, absolute)
        0x09, 0x01,       //   usage (1)
        0x91, 0x00,       //   output (data, array, absolute)
        0xC0,             // end collection
        0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
        0x09, 0x02,       // usage (2)
        0xA1, 0x01,       // collection (application)
        0x85, 0x11,       //   report id (0x11)
        0x75, 0x08,       //   report size (8)
        0x95, 0x13,       //   report count (19)
        0x15, 0x00,       //   logical minimum (0)
        0x26, 0xFF, 0x00, //   logical maximum (255)
        0x09, 0x02,       //   usage (2)
        0x81, 0x00,       //   input (data, array, absolute)
        0x09, 0x02,       //   usage (2)
        0x91, 0x00,       //   output (data, array, absolute)
        0xC0,             // end collection
    };
}

std::vector<uint8_t> SimulatedReportDescriptors::bluetoothMouse() {
    return {
        0x05, 0x01,       // usage page (generic desktop)
        0x09, 0x02,       // usage (mouse)
        0xA1, 0x01,       // collection (application)
        0x85, 0x02,       //   report id (0x02)
        0x09, 0x01,       //   usage (pointer)
        0xA1, 0x00,       //   collection (physical)
        0x95, 0x10,       //     report count (16)
        0x75, 0x01,       //     report size (1)
        0x15, 0x00,       //     logical minimum (0)
        0x25, 0x01,       //     logical maximum (1)
        0x05, 0x09,       //     usage page (buttons)
        0x19, 0x01,       //     usage minimum (1)
        0x29, 0x10,       //     usage maximum (16)
        0x81, 0x02,       //     input (data, variable, absolute)
        0x95, 0x02,       //     report count (2)
        0x75, 0x10,       //     report size (16)
        0x16, 0x01, 0x80, //     logical minimum (-32767)
        0x26, 0xFF, 0x7F, //     logical maximum (32767)
        0x05, 0x01,       //     usage page (generic desktop)
        0x09, 0x30,       //     usage (x)
        0x09, 0x31,       //     usage (y)
        0x81, 0x06,       //     input (data, variable, relative)
        0x95, 0x01,       //     report count (1)
        0x75, 0x08,       //     report size (8)
        0x15, 0x81,       //     logical minimum (-127)
        0x25, 0x7F,       //     logical maximum (127)
        0x09, 0x38,       //     usage (wheel)
        0x81, 0x06,       //     input (data, variable, relative)
        0x95, 0x01,       //     report count (1)
        0x05, 0x0C,       //     usage page (consumer)
        0x0A, 0x38, 0x02, //     usage (AC pan)
        0x81, 0x06,       //     input (data, variable, relative)
        0xC0,             //   end collection
        0xC0,             // end collection
        0x06, 0x43, 0xFF, // usage page (vendor 0xFF43)
        0x0A, 0x02, 0x02, // usage (0x0202)
        0xA1, 0x01,       // collection (application)
        0x85, 0x11,       //   report id (0x11)
        0x75, 0x08,       //   report size (8)
        0x95, 0x13,       //   report count (19)
        0x15, 0x00,       //   logical minimum (0)
        0x26, 0xFF, 0x00, //   logical maximum (255)
        0x09, 0x02,       //   usage (2)
        0x81, 0x00,       //   input (data, array, absolute)
        0x09, 0x02,       //   usage (2)
        0x91, 0x00,       //   output (data, array, absolute)
        0xC0,             // end collection
    };
}

} // namespace korvel::sim

#pragma once

#include <cstdint>
#include <vector>

namespace korvel::test {

// A Unifying receiver's HID++ interface: short (0x10), long (0x11) and DJ (0x20/0x21) reports,
// each in a vendor page 0xFF00 application collection.
inline const std::vector<uint8_t> receiverHIDPPDescriptor = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x10,       //   Report ID (0x10)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x06,       //   Report Count (6)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x01,       //   Usage (1)
    0x81, 0x00,       //   Input
    0x09, 0x01,       //   Usage (1)
    0x91, 0x00,       //   Output
    0xC0,             // End Collection
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x02,       // Usage (2)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x11,       //   Report ID (0x11)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x13,       //   Report Count (19)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x00,       //   Input
    0x09, 0x02,       //   Usage (2)
    0x91, 0x00,       //   Output
    0xC0,             // End Collection
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x04,       // Usage (4)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x20,       //   Report ID (0x20)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x0E,       //   Report Count (14)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x41,       //   Usage (0x41)
    0x81, 0x00,       //   Input
    0x09, 0x41,       //   Usage (0x41)
    0x91, 0x00,       //   Output
    0x85, 0x21,       //   Report ID (0x21)
    0x95, 0x1F,       //   Report Count (31)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x42,       //   Usage (0x42)
    0x81, 0x00,       //   Input
    0x09, 0x42,       //   Usage (0x42)
    0x91, 0x00,       //   Output
    0xC0,             // End Collection
};

// A Logitech mouse over Bluetooth Low Energy: a generic desktop mouse (buttons, X/Y, wheel and
// AC Pan inside a physical collection) and the HID++ long report in vendor collection 0xFF43/0x0202.
inline const std::vector<uint8_t> bluetoothMouseDescriptor = {
    0x05, 0x01,       // Usage Page (Generic Desktop)
    0x09, 0x02,       // Usage (Mouse)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x02,       //   Report ID (2)
    0x09, 0x01,       //   Usage (Pointer)
    0xA1, 0x00,       //   Collection (Physical)
    0x95, 0x10,       //     Report Count (16)
    0x75, 0x01,       //     Report Size (1)
    0x15, 0x00,       //     Logical Minimum (0)
    0x25, 0x01,       //     Logical Maximum (1)
    0x05, 0x09,       //     Usage Page (Button)
    0x19, 0x01,       //     Usage Minimum (1)
    0x29, 0x10,       //     Usage Maximum (16)
    0x81, 0x02,       //     Input (Data, Variable, Absolute)
    0x95, 0x02,       //     Report Count (2)
    0x75, 0x10,       //     Report Size (16)
    0x16, 0x01, 0x80, //     Logical Minimum (-32767)
    0x26, 0xFF, 0x7F, //     Logical Maximum (32767)
    0x05, 0x01,       //     Usage Page (Generic Desktop)
    0x09, 0x30,       //     Usage (X)
    0x09, 0x31,       //     Usage (Y)
    0x81, 0x06,       //     Input (Data, Variable, Relative)
    0x95, 0x01,       //     Report Count (1)
    0x75, 0x08,       //     Report Size (8)
    0x15, 0x81,       //     Logical Minimum (-127)
    0x25, 0x7F,       //     Logical Maximum (127)
    0x09, 0x38,       //     Usage (Wheel)
    0x81, 0x06,       //     Input (Data, Variable, Relative)
    0x95, 0x01,       //     Report Count (1)
    0x05, 0x0C,       //     Usage Page (Consumer)
    0x0A, 0x38, 0x02, //     Usage (AC Pan)
    0x81, 0x06,       //     Input (Data, Variable, Relative)
    0xC0,             //   End Collection
    0xC0,             // End Collection
    0x06, 0x43, 0xFF, // Usage Page (Vendor 0xFF43)
    0x0A, 0x02, 0x02, // Usage (0x0202)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x11,       //   Report ID (0x11)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x13,       //   Report Count (19)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x09, 0x02,       //   Usage (2)
    0x81, 0x00,       //   Input
    0x09, 0x02,       //   Usage (2)
    0x91, 0x00,       //   Output
    0xC0,             // End Collection
};

// A keyboard: generic desktop page 1, usage 6.
inline const std::vector<uint8_t> keyboardDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0,
};

} // namespace korvel::test

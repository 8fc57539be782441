#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvel::sim {

// What the host's HID layer can learn about a simulated endpoint without talking to it.
struct HIDEndpointDescription {
    uint16_t vendorID = 0x046D;
    uint16_t productID = 0;
    std::string product;
    uint16_t busType = 0x03;       // as hidraw reports it: 0x03 USB, 0x05 Bluetooth
    std::string transport = "USB"; // "USB" or "Bluetooth Low Energy"
    uint32_t primaryUsagePage = 0; // first top-level application collection
    uint32_t primaryUsage = 0;
    std::vector<std::pair<uint32_t, uint32_t>> deviceUsagePairs; // every top-level collection, in order
    std::string serialNumber;
    uint64_t locationID = 0;
    std::vector<uint8_t> reportDescriptor;

    bool operator==(const HIDEndpointDescription&) const = default;
};

} // namespace korvel::sim

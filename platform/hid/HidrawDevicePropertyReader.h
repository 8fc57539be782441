#pragma once

#include "platform/hid/HIDPropertyValue.h"
#include "platform/hid/HidrawDeviceEnumerating.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Reads the properties of one hidraw node: ids, name and report descriptor from the node's ioctls
// when it can be opened, else from the HID device's uevent and report_descriptor in sysfs; serial
// and location from the uevent.
class HidrawDevicePropertyReader {
public:
    using Properties = std::map<std::string, HIDPropertyValue, std::less<>>;

    // None when the node is gone or says nothing about its ids.
    static std::optional<Properties> read(const HidrawDeviceEnumerating::Node& node);

    // KEY=value lines of a uevent file.
    static std::map<std::string, std::string> parseUevent(std::string_view text);

    // A stable 64-bit hash (FNV-1a) of the physical path, so a port keeps its location across runs.
    static uint64_t locationID(std::string_view physicalPath);
};

} // namespace korvel

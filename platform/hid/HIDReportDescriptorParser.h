#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// Reads the top-level collections of a HID report descriptor: what a device says it is, before
// any report is exchanged.
class HIDReportDescriptorParser {
public:
    struct Collection {
        uint32_t usagePage = 0;
        uint32_t usage = 0;
        uint8_t type = 0; // 1 is an application collection
        bool operator==(const Collection&) const = default;
    };

    static constexpr uint8_t applicationCollection = 0x01;

    // Every top-level collection, in descriptor order. A truncated descriptor yields the
    // collections opened before the truncation.
    static std::vector<Collection> topLevelCollections(std::span<const uint8_t> descriptor);
};

} // namespace korvel

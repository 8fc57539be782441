/*
 * Checks HIDReportDescriptorParser::topLevelCollections against the simulator's descriptors and
 * hand-built byte sequences. Each case gives the expected collections as usage page, usage and
 * collection type, in descriptor order. The cases cover nesting, item sizes, push and pop,
 * clearing of usages, and descriptors that end early. Cut input still yields the collections
 * parsed before the cut, and empty input yields none.
 */
#include "platform/hid/HIDReportDescriptorParser.h"
#include "sim/SimulatedReportDescriptors.h"

#include <gtest/gtest.h>

namespace korvel::report_descriptor_parser_test {
namespace {

using Collection = HIDReportDescriptorParser::Collection;
// Collection type values as compared in the expected lists: application 0x01, logical 0x02.
constexpr uint8_t application = 0x01;
constexpr uint8_t logical = 0x02;

// Drops the last dropped bytes. It requires dropped to be at most bytes.size().
std::vector<uint8_t> truncated(const std::vector<uint8_t>& bytes, std::size_t dropped) {
    return {bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(dropped)};
}

TEST(ReportDescriptorParserTest, FindsTopLevelCollectionsInOrder) {
    // Usages are cleared by the main item placed between the usage and the collection, so that
    // collection reports page 1 with usage 0. Only collections at depth zero are listed, whatever
    // their type.
    const struct {
        const char* name;
        std::vector<uint8_t> descriptor;
        std::vector<Collection> expected;
    } cases[] = {
        {"receiver HID++ interface",
         sim::SimulatedReportDescriptors::receiverHIDPP(),
         {{0xFF00, 0x01, application}, {0xFF00, 0x02, application}}},
        {"Bluetooth mouse: nested physical collection is not top-level; the vendor page follows a consumer usage",
         sim::SimulatedReportDescriptors::bluetoothMouse(),
         {{0x0001, 0x0002, application}, {0xFF43, 0x0202, application}}},
        {"a four-byte usage carries its own page; a long item is skipped whole",
         {0x05, 0x0C,                          // Usage Page (Consumer)
          0x0B, 0x06, 0x00, 0x01, 0x00,        // Usage (Generic Desktop: Keyboard)
          0xA1, 0x01,                          // Collection (Application)
          0xFE, 0x03, 0x10, 0xA1, 0x01, 0xC0,  // long item whose data looks like items
          0x09, 0x01, 0xA1, 0x02, 0xC0,        //   nested Collection (Logical)
          0xC0, 0x09, 0x01, 0xA1, 0x01, 0xC0}, // back on the consumer page
         {{0x0001, 0x0006, application}, {0x000C, 0x0001, application}}},
        {"push and pop restore the usage page; only the first usage names a collection",
         {0x05, 0x01, 0xA4, 0x06, 0x00, 0xFF, 0xB4, // Page 1, Push, Page 0xFF00, Pop
          0x09, 0x02, 0x09, 0x03, 0xA1, 0x01, 0xC0, // Usage 2, Usage 3, Collection
          0x09, 0x05, 0xA1, 0x02, 0xC0},            // a top-level logical collection
         {{0x0001, 0x0002, application}, {0x0001, 0x0005, logical}}},
        {"usages are cleared by every main item",
         {0x05, 0x01, 0x09, 0x02, 0x81, 0x00, 0xA1, 0x01, 0xC0},
         {{0x0001, 0x0000, application}}},
        {"a descriptor cut inside the vendor usage page item keeps what came before",
         truncated(sim::SimulatedReportDescriptors::bluetoothMouse(), 26),
         {{0x0001, 0x0002, application}}},
        {"a long item cut short",
         {0x09, 0x01, 0xA1, 0x01, 0xC0, 0xFE, 0x08, 0x10, 0x00},
         {{0x0000, 0x0001, application}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed case is named by the SCOPED_TRACE above, since all cases share this one line.
        EXPECT_EQ(HIDReportDescriptorParser::topLevelCollections(c.descriptor), c.expected);
    }
}

} // namespace
} // namespace korvel::report_descriptor_parser_test

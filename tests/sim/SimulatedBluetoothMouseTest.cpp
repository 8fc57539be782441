/*
 * Checks what SimulatedBluetoothMouse, built over the default SimulatedMouse and a VirtualClock,
 * presents to a host: its HID description and report descriptor, and which HID++ requests it
 * answers. HostSide plugs it into a bus and returns the replies that arrive while each request is
 * written; requestCount on the shared mouse shows how many requests got past the Bluetooth
 * endpoint.
 */
#include "sim/SimulatedBluetoothMouse.h"
#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvel::sim::simulated_bluetooth_mouse_test {
namespace {

using namespace testing;

bool contains(const Bytes& haystack, std::initializer_list<uint8_t> needle) {
    // True only when the needle appears as one contiguous run of bytes.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(SimulatedBluetoothMouseTest, DescribesItselfAsABluetoothMouse) {
    VirtualClock clock;
    const auto endpoint = SimulatedBluetoothMouse::make(clock, SimulatedMouse::makeDefault());
    const auto& description = endpoint->description();
    EXPECT_EQ(description.vendorID, 0x046D);
    EXPECT_EQ(description.productID, 0xB034);
    EXPECT_EQ(description.product, "MX Master 3S");
    EXPECT_EQ(description.busType, 0x05);
    EXPECT_EQ(description.transport, "Bluetooth Low Energy");
    EXPECT_EQ(description.primaryUsagePage, 0x01u);
    EXPECT_EQ(description.primaryUsage, 0x02u);
    EXPECT_EQ(description.deviceUsagePairs,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x01, 0x02}, {0xFF43, 0x0202}}));
    EXPECT_FALSE(description.serialNumber.empty());

    const auto& descriptor = description.reportDescriptor;
    // Generic-desktop mouse first, then the HID++ collection with report 0x11 of 19 bytes, in and out.
    EXPECT_TRUE(contains(descriptor, {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}));
    EXPECT_TRUE(
        contains(descriptor, {0x06, 0x43, 0xFF, 0x0A, 0x02, 0x02, 0xA1, 0x01, 0x85, 0x11, 0x75, 0x08, 0x95, 0x13}));
    // No 0x85 0x10 run, consistent with the short-form request below getting no reply.
    EXPECT_FALSE(contains(descriptor, {0x85, 0x10}));
}

TEST(SimulatedBluetoothMouseTest, AnswersLongReportsAtIndexFFOnly) {
    VirtualClock clock;
    const auto mouse = SimulatedMouse::makeDefault();
    HostSide host{SimulatedBluetoothMouse::make(clock, mouse)};
    const struct {
        const char* name;
        Bytes request;
        std::vector<Bytes> replies;
    } cases[] = {
        {"long at 0xFF",
         longReport({0x11, 0xFF, 0x00, 0x11, 0x00, 0x00, 0x07}),
         {longReport({0x11, 0xFF, 0x00, 0x11, 0x04, 0x05, 0x07})}},
        {"short at 0xFF", shortReport({0x10, 0xFF, 0x00, 0x11, 0x00, 0x00, 0x07}), {}},
        {"long at 0x01", longReport({0x11, 0x01, 0x00, 0x11, 0x00, 0x00, 0x07}), {}},
        {"too short to be HID++", Bytes{0x11, 0xFF, 0x00}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reply list means the endpoint dropped the request.
        EXPECT_EQ(host.exchange(c.request), c.replies);
    }
    // Only the long request at 0xFF reached the mouse model; the other three stopped at the
    // endpoint.
    EXPECT_EQ(mouse->requestCount(), 1u);
}

} // namespace
} // namespace korvel::sim::simulated_bluetooth_mouse_test

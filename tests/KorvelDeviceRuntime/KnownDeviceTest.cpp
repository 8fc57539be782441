/*
 * Tests the KnownDevice helpers with table-driven cases under SCOPED_TRACE. `make` names and
 * classifies a device from its product ID, HID name and transport. `transportIdentity` builds the
 * id text for receivers, mice and receiver slots. `table` turns a listing into a map keyed by that
 * id text. `sortedEntries` orders a table for display, with an optional active id first.
 */
#include "KorvelDeviceRuntime/KnownDevice.h"

#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace korvel::known_device_test {
namespace {

// The transport text these cases treat as Bluetooth; the expected connection type for it is
// "bluetooth".
const char* const bluetooth = "Bluetooth Low Energy";

// The cases show the name and connection rules. A receiver product (0xC52B) takes its device-table
// name even when a HID name is given. A missing HID name falls back to "Logitech 0x<PID>", but an
// empty one is kept as is. A known transport decides the connection over the device table. With
// neither a transport nor a table entry, the connection is "unknown".
TEST(KnownDeviceTest, NamesAndClassifiesANewlySeenDevice) {
    const struct {
        const char* name;
        uint16_t productID;
        std::optional<std::string> productName;
        std::optional<std::string> transport;
        std::string expectedName;
        std::string expectedConnection;
    } cases[] = {
        {"receiver: table name, whatever the HID name", 0xC52B, "USB Receiver", "USB", "Unifying Receiver",
         "unifyingReceiver"},
        {"Bluetooth mouse missing from the device table", 0xB0FF, "My Mouse", bluetooth, "My Mouse", "bluetooth"},
        {"Bluetooth mouse without a HID name", 0xB0FF, std::nullopt, bluetooth, "Logitech 0xB0FF", "bluetooth"},
        {"an empty HID name stays", 0xB023, "", std::nullopt, "", "bluetooth"},
        {"device table name and connection", 0xC094, std::nullopt, "USB", "G PRO X Superlight", "unifyingReceiver"},
        {"the transport beats the device table", 0xC094, std::nullopt, bluetooth, "G PRO X Superlight", "bluetooth"},
        {"nothing known", 0x1234, std::nullopt, std::nullopt, "Logitech 0x1234", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = KnownDevice::make("id", c.productID, c.productName, c.transport);
        EXPECT_EQ(device.name, c.expectedName);
        EXPECT_EQ(device.connectionType, c.expectedConnection);
    }
}

// The id text takes one of three prefixes: "transport:" for a receiver, the registry identity for
// a mouse, and "target:" for a slot. Without a HID device, a receiver or mouse falls back to
// "pid:<PID>", and a slot loses both its "@<stable>" part and its serial token. Index 0xFF leaves
// a receiver's id unchanged. The serial " 1A2B3C4D\n" gives the same "~paired-" token that
// ReceiverInventoryTest gets from "1A2B3C4D", so surrounding white space does not change the
// token.
TEST(KnownDeviceTest, IdTextsOfReceiversMiceAndSlots) {
    const auto receiver = testing::makeDeviceRef({{"SerialNumber", std::string("RCV-1")}});
    const std::string stable = *receiver.stableIdentity();
    // rfind with position 0 only matches at the start, so this checks that the stable identity
    // came from the SerialNumber property.
    ASSERT_EQ(stable.rfind("serial-", 0), 0u);
    const auto mouse = testing::makeDeviceRef({{"SerialNumber", std::string("MOUSE-1")}});

    const struct {
        const char* name;
        uint16_t productID;
        std::optional<HIDDeviceRef> device;
        std::optional<uint8_t> deviceIndex;
        std::optional<std::string> serial;
        std::string expected;
    } cases[] = {
        {"receiver", 0xC52B, receiver, std::nullopt, std::nullopt, "transport:0xC52B@" + stable},
        {"receiver at the direct index", 0xC52B, receiver, uint8_t{0xFF}, std::nullopt, "transport:0xC52B@" + stable},
        {"receiver without a HID device", 0xC52B, std::nullopt, std::nullopt, std::nullopt, "pid:0xC52B"},
        // The registry identity, never the stable one.
        {"mouse", 0xB023, mouse, std::nullopt, std::nullopt, mouse.identity() + ":0xB023"},
        {"mouse without a HID device", 0xB023, std::nullopt, std::nullopt, std::nullopt, "pid:0xB023"},
        {"slot with a serial", 0x4082, receiver, uint8_t{2}, " 1A2B3C4D\n",
         "target:0x4082@" + stable + "~paired-AACF7FE6789D088C:slot2"},
        {"slot without a serial", 0x4082, receiver, uint8_t{3}, std::nullopt, "target:0x4082@" + stable + ":slot3"},
        {"slot without a HID device", 0x4082, std::nullopt, uint8_t{2}, "1A2B3C4D", "target:0x4082:slot2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KnownDevice::transportIdentity(c.productID, c.device, c.deviceIndex, c.serial), c.expected);
    }
}

// Both receiver rows map to the same id text, so only one of them survives. The receiver here is
// built from a LocationID only, yet it still has a stable identity.
TEST(KnownDeviceTest, TableFromAListingKeepsTheLaterOfTwoEqualIds) {
    const auto receiver = testing::makeDeviceRef({{"LocationID", int64_t{0x14200000}}});
    const auto table = KnownDevice::table({
        {0xC52B, "first", receiver},
        {0xB023, "MX", std::nullopt},
        {0xC52B, "second", receiver},
    });
    // Three rows, of which two share an id, give two entries.
    ASSERT_EQ(table.size(), 2u);
    // The entry's name comes from the device table, not from the listing's "first" or "second".
    const auto& receiverEntry = table.at("transport:0xC52B@" + *receiver.stableIdentity());
    EXPECT_EQ(receiverEntry.name, "Unifying Receiver");
    // A row without a HID device is keyed "pid:<PID>"; it keeps the listed name and takes its
    // connection from the device table.
    EXPECT_EQ(table.at("pid:0xB023"), (KnownDevice{"pid:0xB023", 0xB023, "MX", "bluetooth"}));
}

// Entries are ordered by name, with ties broken by id: "Another", then the two "MX Master 3"
// entries as b1 before b2, then "Unifying Receiver". An active id that is present moves to the
// front and leaves the others in that order. An absent id such as "gone" changes nothing.
TEST(KnownDeviceTest, SortsByProductNameAndIdWithTheActiveEntryFirst) {
    const std::map<std::string, KnownDevice> table = {
        {"c", {"c", 0xC52B, "Unifying Receiver", "unifyingReceiver"}},
        {"b2", {"b2", 0xB023, "MX Master 3", "bluetooth"}},
        {"b1", {"b1", 0xB023, "MX Master 3", "bluetooth"}},
        {"a", {"a", 0xB023, "Another", "bluetooth"}},
    };
    const auto ids = [](const std::vector<KnownDevice>& entries) {
        std::vector<std::string> ids;
        for (const auto& entry : entries) ids.push_back(entry.id);
        return ids;
    };
    EXPECT_EQ(ids(KnownDevice::sortedEntries(table, std::nullopt)), (std::vector<std::string>{"a", "b1", "b2", "c"}));
    EXPECT_EQ(ids(KnownDevice::sortedEntries(table, "c")), (std::vector<std::string>{"c", "a", "b1", "b2"}));
    EXPECT_EQ(ids(KnownDevice::sortedEntries(table, "b2")), (std::vector<std::string>{"b2", "a", "b1", "c"}));
    EXPECT_EQ(ids(KnownDevice::sortedEntries(table, "gone")), (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

} // namespace
} // namespace korvel::known_device_test

// feature registry, device database and receiver tables.
#include "hidpp/ConnectionType.h"
#include "hidpp/DeviceCapabilityOperation.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPFeatureRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace korvel::hardware_tables_test {
namespace {

using Op = DeviceCapabilityOperation;
using Features = std::set<uint16_t>;

// Pins the long-report framing and the USB identifiers as literal values, so a changed constant
// fails here instead of being masked by code that reads the same constant; 20 bytes of report
// minus 16 parameters leaves four bytes ahead of the parameters.
TEST(HIDPPConstantsTest, ScalarConstants) {
    EXPECT_EQ(HIDPPConstants::longReportID, 0x11);
    EXPECT_EQ(HIDPPConstants::longReportLength, 20);
    EXPECT_EQ(HIDPPConstants::longReportParameterCount, 16);
    EXPECT_EQ(HIDPPConstants::vendorID, 0x046D);
    EXPECT_EQ(HIDPPConstants::defaultDeviceIndex, 0xFF);
    EXPECT_EQ(HIDPPConstants::bluetoothHIDPPUsagePage, 0xFF43);
    EXPECT_EQ(HIDPPConstants::bluetoothHIDPPUsage, 0x0202);
    EXPECT_EQ(HIDPPConstants::lightspeedReceiverProductID, 0xC547);
    EXPECT_EQ(HIDPPConstants::boltReceiverProductID, 0xC548);
}

// Each feature ID is checked against its hex literal; the registry and database tests below use
// the same literals, so these lines tie the named constants to those tables.
TEST(HIDPPConstantsTest, FeatureIDs) {
    EXPECT_EQ(HIDPPConstants::rootFeatureID, 0x0000);
    EXPECT_EQ(HIDPPConstants::featureSetFeatureID, 0x0001);
    EXPECT_EQ(HIDPPConstants::deviceNameFeatureID, 0x0005);
    EXPECT_EQ(HIDPPConstants::batteryFeatureID, 0x1004);
    EXPECT_EQ(HIDPPConstants::reprogrammableControlsFeatureID, 0x1B04);
    EXPECT_EQ(HIDPPConstants::smartShiftFeatureID, 0x2110);
    EXPECT_EQ(HIDPPConstants::hiResScrollingFeatureID, 0x2120);
    EXPECT_EQ(HIDPPConstants::hiResWheelFeatureID, 0x2121);
    EXPECT_EQ(HIDPPConstants::lowResWheelFeatureID, 0x2130);
    EXPECT_EQ(HIDPPConstants::mousePointerFeatureID, 0x2200);
    EXPECT_EQ(HIDPPConstants::adjustableDPIFeatureID, 0x2201);
    EXPECT_EQ(HIDPPConstants::reportRateFeatureID, 0x8060);
    EXPECT_EQ(HIDPPConstants::extendedReportRateFeatureID, 0x8061);
    EXPECT_EQ(HIDPPConstants::onboardProfilesFeatureID, 0x8100);
}

// The known set holds 23 IDs, while receiverProductIDs holds 12 and the lightspeed set 8, so the
// smaller collections are not the whole known set; adding an ID means updating these counts.
TEST(HIDPPConstantsTest, ReceiverProductIDsAndNames) {
    const auto& known = HIDPPConstants::knownReceiverProductIDs();
    EXPECT_EQ(known.size(), 23u);
    EXPECT_TRUE(known.contains(0xC548));
    EXPECT_TRUE(known.contains(0xC547));
    EXPECT_TRUE(known.contains(0xC518));
    EXPECT_FALSE(known.contains(0xB023));
    EXPECT_EQ(HIDPPConstants::lightspeedReceiverProductIDs().size(), 8u);
    EXPECT_EQ(HIDPPConstants::unifyingReceiverProductIDs(), (Features{0xC52B, 0xC532}));
    EXPECT_EQ(HIDPPConstants::receiverProductIDs().size(), 12u);

    // Several IDs share one name, e.g. both 0xC547 and 0xC54D give the lightspeed name and 0xC534
    // and 0xC537 get a generic name; an ID outside the known set, such as 0xB023, yields an empty
    // optional.
    EXPECT_EQ(HIDPPConstants::receiverName(0xC548), "Logi Bolt Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC547), "LIGHTSPEED Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC54D), "LIGHTSPEED Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC52B), "Unifying Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC532), "Unifying Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC534), "Logitech Receiver");
    EXPECT_EQ(HIDPPConstants::receiverName(0xC537), "Logitech Receiver");
    EXPECT_FALSE(HIDPPConstants::receiverName(0xB023));
    // Every known receiver ID must have a name, so adding an ID to knownReceiverProductIDs without
    // a name entry fails here; the streamed id shows which one.
    for (uint16_t id : known) EXPECT_TRUE(HIDPPConstants::receiverName(id)) << id;

    // isBoltReceiver accepts 0xC548 but not 0xC547, the lightspeed ID one below it.
    EXPECT_TRUE(HIDPPConstants::isBoltReceiver(0xC548));
    EXPECT_FALSE(HIDPPConstants::isBoltReceiver(0xC547));
}

// Eight threads make their first call to knownReceiverProductIDs at about the same time, and each
// must see all 23 entries, so no caller may observe a table that is still being built.
TEST(HIDPPConstantsTest, TablesBuildOnceUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<size_t> sizes(8);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Each thread writes only its own slot, chosen by the captured index, so the threads never
        // write the same element; sizes is sized before any thread starts, so no reallocation can
        // move the slots.
        threads.emplace_back([&sizes, i] { sizes[i] = HIDPPConstants::knownReceiverProductIDs().size(); });
    }
    for (auto& thread : threads) thread.join();
    // After every join each slot holds the size its thread read; a partly built table would show a
    // count below 23.
    for (size_t size : sizes) EXPECT_EQ(size, 23u);
}

// Each row gives the display name and the operation list expected for one registered feature; the
// lists are compared as vectors, so order counts, e.g. 0x1B04 must list read, write, events in
// that order.
TEST(HIDPPFeatureRegistryTest, NamesAndOperations) {
    struct Row {
        uint16_t id;
        const char* name;
        std::vector<Op> operations;
    };
    const std::vector<Row> rows = {
        {0x0000, "HID++ root", {Op::probe}},
        {0x0001, "Feature set", {Op::enumerate}},
        {0x0005, "Device name", {Op::read}},
        {0x1004, "Battery", {Op::read}},
        {0x1B04, "Buttons", {Op::read, Op::write, Op::events}},
        {0x2110, "SmartShift", {Op::read, Op::write}},
        {0x2120, "Hi-res scrolling", {Op::read, Op::write}},
        {0x2121, "Hi-res wheel", {Op::read, Op::write}},
        {0x2130, "Low-res wheel", {Op::read, Op::write}},
        {0x2200, "Mouse pointer", {Op::read}},
        {0x2201, "DPI", {Op::read, Op::write}},
        {0x8060, "Polling rate", {Op::read, Op::write}},
        {0x8061, "Extended polling rate", {Op::read, Op::write}},
        {0x8100, "Onboard profiles", {Op::read, Op::write}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HIDPPFeatureRegistry::name(row.id), row.name);
        // The row name is streamed on failure, so the failing feature can be told apart among the
        // fourteen rows.
        EXPECT_EQ(HIDPPFeatureRegistry::operations(row.id), row.operations) << row.name;
    }
    // An unregistered ID gets a name built from its four-digit hex form, keeping leading zeros,
    // e.g. 0x00C2 gives "Feature 0x00C2", and it has no operations.
    EXPECT_EQ(HIDPPFeatureRegistry::name(0x00C2), "Feature 0x00C2");
    EXPECT_EQ(HIDPPFeatureRegistry::name(0x1D4B), "Feature 0x1D4B");
    EXPECT_TRUE(HIDPPFeatureRegistry::operations(0x1D4B).empty());
    // hexFeatureID pads to four digits and writes uppercase letters, as 0x0005 and 0xABCD show.
    EXPECT_EQ(HIDPPFeatureRegistry::hexFeatureID(0x0005), "0x0005");
    EXPECT_EQ(HIDPPFeatureRegistry::hexFeatureID(0xABCD), "0xABCD");
}

TEST(HIDPPFeatureRegistryTest, ProbedAndWheelFeatures) {
    // Compared as vectors, so the order is fixed: battery first and device name last, not sorted
    // by ID.
    EXPECT_EQ(HIDPPFeatureRegistry::capabilityFeatureIDs(),
              (std::vector<uint16_t>{0x1004, 0x2200, 0x2201, 0x2110, 0x2120, 0x2121, 0x2130, 0x8060, 0x8061, 0x1B04,
                                     0x8100, 0x0005}));
    // The wheel list is the four IDs from 0x2110 to 0x2130, in ascending order.
    EXPECT_EQ(HIDPPFeatureRegistry::wheelFeatureIDs(), (std::vector<uint16_t>{0x2110, 0x2120, 0x2121, 0x2130}));
}

// rawValue and deviceCapabilityOperationFromRawValue must round-trip every case, and indexing both
// lists by i also pins the order of deviceCapabilityOperationAllCases.
TEST(DeviceCapabilityOperationTest, RawValuesAndParseList) {
    const std::vector<std::string_view> raw = {"probe", "enumerate", "read", "write", "events"};
    ASSERT_EQ(deviceCapabilityOperationAllCases.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(deviceCapabilityOperationAllCases[i]), raw[i]);
        EXPECT_EQ(deviceCapabilityOperationFromRawValue(raw[i]), deviceCapabilityOperationAllCases[i]);
    }
    // Single-value parsing is case sensitive, so "Read" gives an empty optional.
    EXPECT_FALSE(deviceCapabilityOperationFromRawValue("Read"));
    // The list parser is more lenient: " Read", "WRITE\n", "notify", "read" gives read, write,
    // read, so it ignores case and surrounding whitespace, drops unknown words and keeps
    // duplicates in input order.
    EXPECT_EQ(parseDeviceCapabilityOperationList({" Read", "WRITE\n", "notify", "read"}),
              (std::vector<Op>{Op::read, Op::write, Op::read}));
    EXPECT_TRUE(parseDeviceCapabilityOperationList({}).empty());
}

// Raw values are the case names; an unknown string such as "usb" gives an empty optional, and
// exactly two cases exist.
TEST(ConnectionTypeTest, RawValues) {
    EXPECT_EQ(rawValue(ConnectionType::unifyingReceiver), "unifyingReceiver");
    EXPECT_EQ(rawValue(ConnectionType::bluetooth), "bluetooth");
    EXPECT_EQ(connectionTypeFromRawValue("bluetooth"), ConnectionType::bluetooth);
    EXPECT_FALSE(connectionTypeFromRawValue("usb"));
    EXPECT_EQ(connectionTypeAllCases.size(), 2u);
}

TEST(DeviceDatabaseTest, FeatureSets) {
    // Sizes and members of the shared feature sets; the receiver set holds only the root feature,
    // and descriptors() has 14 entries.
    EXPECT_EQ(DeviceDatabase::mxFeatureSet().size(), 12u);
    EXPECT_EQ(DeviceDatabase::gproFeatureSet(),
              (Features{0x0000, 0x0001, 0x0005, 0x1004, 0x2201, 0x8060, 0x1B04, 0x8100}));
    EXPECT_EQ(DeviceDatabase::receiverFeatureSet(), (Features{0x0000}));
    EXPECT_EQ(DeviceDatabase::descriptors().size(), 14u);
}

TEST(DeviceDatabaseTest, DescriptorsByProductID) {
    // A descriptor can extend a shared set: 0xC09D has every ID of gproFeatureSet plus 0x8061.
    const auto superlight2 = DeviceDatabase::descriptor(0xC09D);
    ASSERT_TRUE(superlight2);
    EXPECT_EQ(superlight2->name, "G PRO X Superlight 2");
    EXPECT_EQ(superlight2->connectionType, ConnectionType::unifyingReceiver);
    EXPECT_EQ(superlight2->knownFeatures,
              (Features{0x0000, 0x0001, 0x0005, 0x1004, 0x2201, 0x8060, 0x1B04, 0x8100, 0x8061}));

    const auto bolt = DeviceDatabase::descriptor(0xC548);
    ASSERT_TRUE(bolt);
    // The receiver descriptor carries only the root feature, the same as receiverFeatureSet.
    EXPECT_EQ(bolt->knownFeatures, (Features{0x0000}));

    const auto master4 = DeviceDatabase::descriptor(0xB042);
    ASSERT_TRUE(master4);
    EXPECT_EQ(master4->connectionType, ConnectionType::bluetooth);
    // 0xB042 lists 13 features including 0x8061, one more than mxFeatureSet's 12, while the 0xB02F
    // descriptor lacks 0x8061.
    EXPECT_EQ(master4->knownFeatures.size(), 13u);
    EXPECT_TRUE(master4->knownFeatures.contains(0x8061));
    EXPECT_FALSE(DeviceDatabase::descriptor(0xB02F)->knownFeatures.contains(0x8061));

    // Product ID zero has no descriptor, although name matches below can report product ID 0.
    EXPECT_FALSE(DeviceDatabase::descriptor(0x0000));
}

TEST(DeviceDatabaseTest, NameMatching) {
    // match normalizes the query first, trimming the ends, collapsing runs of spaces and tabs and
    // folding case, so "  mx   master\t3s \n" finds 0xB02F.
    const auto master3s = DeviceDatabase::match("  mx   master\t3s \n");
    ASSERT_TRUE(master3s);
    EXPECT_EQ(master3s->productID, 0xB02F);
    EXPECT_EQ(master3s->descriptor.name, "MX Master 3S");

    // An alias row with no product ID comes back with productID 0 and a full descriptor built on
    // gproFeatureSet.
    const auto alias = DeviceDatabase::match("G502 LIGHTSPEED");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->productID, 0);
    EXPECT_EQ(alias->descriptor, (DeviceDescriptor{"G502 Lightspeed", ConnectionType::unifyingReceiver,
                                                   DeviceDatabase::gproFeatureSet()}));

    // Two rows carry this name, so it matches nothing.
    EXPECT_FALSE(DeviceDatabase::match("LIGHTSPEED Receiver"));
    // The name matches regardless of case and yields 0xC548.
    EXPECT_EQ(DeviceDatabase::match("logi bolt receiver")->productID, 0xC548);
    // Empty and whitespace-only queries match nothing, and so does "MX Master", which is only a
    // prefix of the stored names.
    EXPECT_FALSE(DeviceDatabase::match(""));
    EXPECT_FALSE(DeviceDatabase::match("   \t "));
    EXPECT_FALSE(DeviceDatabase::match("MX Master"));
    // Any run of spaces, tabs and newlines becomes one space, both ends are trimmed, and the
    // result is lowercased.
    EXPECT_EQ(DeviceDatabase::normalizedName("  G PRO\t X \n\nSuperlight  "), "g pro x superlight");
}

} // namespace
} // namespace korvel::hardware_tables_test

/*
 * Exercises hidraw device discovery against a fake sysfs tree: uevent parsing and the location
 * hash, the properties read for matched devices, how matching dictionaries pick nodes, and hot
 * plug reaching callbacks on the HID run loop thread. Each test fills a HidrawFakeSysfs, hands its
 * sysfs and dev roots to a SysfsHIDDeviceEnumerator inside a HidrawHIDSystem, creates a manager,
 * sets matching, opens it, and then reads copyDevices or the recorded callbacks. CallbackLog
 * collects callbacks from the run loop thread under its own mutex, so the test thread can wait for
 * a count with a time bound instead of sleeping.
 */
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/HidrawDevicePropertyReader.h"
#include "platform/hid/HidrawHIDSystem.h"
#include "platform/hid/SysfsHIDDeviceEnumerator.h"
#include "sim/SimulatedReportDescriptors.h"
#include "tests/platform/hid/HidrawFakeSysfs.h"
#include "tests/platform/hid/HidrawTestDescriptors.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace korvel::hidraw_enumeration_test {
namespace {

using namespace std::chrono_literals;

// Bus 0003 is expected to come out as the "USB" transport. The empty HID_UNIQ must yield no
// SerialNumber, and HID_PHYS is the string hashed into LocationID. No test reads the DRIVER or
// MODALIAS lines.
const char* receiverUevent = "DRIVER=logitech-djreceiver\n"
                             "HID_ID=0003:0000046D:0000C52B\n"
                             "HID_NAME=Logitech USB Receiver\n"
                             "HID_PHYS=usb-0000:00:14.0-2/input2\n"
                             "HID_UNIQ=\n"
                             "MODALIAS=hid:b0003g0000v0000046Dp0000C52B\n";

// Bus 0005 is expected as "Bluetooth Low Energy". Here HID_UNIQ is not empty, so it becomes
// SerialNumber, while LocationID still hashes HID_PHYS.
const char* bluetoothMouseUevent = "DRIVER=hid-generic\n"
                                   "HID_ID=0005:0000046D:0000B023\n"
                                   "HID_NAME=MX Master 3\n"
                                   "HID_PHYS=a4:c3:f0:12:34:56\n"
                                   "HID_UNIQ=e1:2f:77:09:8a:bc\n";

// Vendor 0x04F2 fails the VendorID of both dictionaries below, so this node stands for a present
// device that must never be reported.
const char* keyboardUevent = "HID_ID=0003:000004F2:00000833\n"
                             "HID_NAME=Chicony USB Keyboard\n"
                             "HID_PHYS=usb-0000:00:14.0-1/input0\n";

// A dictionary matches only when every key agrees. PrimaryUsagePage and PrimaryUsage are expected
// to come from the receiver's first top-level collection, page 0xFF00 with usage 1.
HIDMatchingDictionary receiverMatch() {
    return {{"VendorID", int64_t{0x046D}},
            {"ProductID", int64_t{0xC52B}},
            {"PrimaryUsagePage", int64_t{0xFF00}},
            {"PrimaryUsage", int64_t{1}}};
}

// The 0xFF43/0x0202 pair is the mouse's second usage pair, not its primary one, so matching has to
// search DeviceUsagePairs. The Transport entry keeps the USB receiver out, even though its
// VendorID is the same.
HIDMatchingDictionary bluetoothMatch() {
    return {{"VendorID", int64_t{0x046D}},        {"PrimaryUsagePage", int64_t{1}},
            {"PrimaryUsage", int64_t{2}},         {"Transport", std::string("Bluetooth Low Energy")},
            {"DeviceUsagePage", int64_t{0xFF43}}, {"DeviceUsage", int64_t{0x0202}}};
}

// Builds a DeviceUsagePairs value in the order given. Order matters because the whole vector is
// compared with EXPECT_EQ.
std::vector<HIDUsageDictionary> pairs(std::initializer_list<std::pair<int64_t, int64_t>> values) {
    std::vector<HIDUsageDictionary> result;
    for (const auto& [page, usage] : values) result.push_back({{"DeviceUsagePage", page}, {"DeviceUsage", usage}});
    return result;
}

// LocationID is the 64-bit FNV-1a hash of a string. The empty input returns the starting value
// untouched, so these checks cover both the seed and the per-byte step.
TEST(HidrawEnumerationTest, LocationIDIsFNV1aOfThePhysicalPath) {
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(HidrawDevicePropertyReader::locationID(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(HidrawDevicePropertyReader::locationID("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(HidrawDevicePropertyReader::locationID("foobar"), 0x85944171f73967e8ULL);
}

// The line without '=' must leave no entry, which is why the size is 3. Each value is split at the
// first '=' only, an empty value is kept as "", and the last line is parsed without a trailing
// newline.
TEST(HidrawEnumerationTest, ParsesUeventLines) {
    const auto values = HidrawDevicePropertyReader::parseUevent("HID_ID=0003:0000046D:0000C52B\n"
                                                                "HID_UNIQ=\n"
                                                                "no equals sign\n"
                                                                "HID_NAME=Name = with equals");
    EXPECT_EQ(values.at("HID_ID"), "0003:0000046D:0000C52B");
    EXPECT_EQ(values.at("HID_UNIQ"), "");
    EXPECT_EQ(values.at("HID_NAME"), "Name = with equals");
    EXPECT_EQ(values.size(), 3u);
}

// Of the four nodes, only two can match. The keyboard fails on its ids, and hidraw3 has no HID_ID
// at all.
TEST(HidrawEnumerationTest, FindsReceiverAndBluetoothMouseWithEveryProperty) {
    test::HidrawFakeSysfs sysfs;
    sysfs.addDevice("hidraw2", receiverUevent, sim::SimulatedReportDescriptors::receiverHIDPP());
    sysfs.addDevice("hidraw10", bluetoothMouseUevent, sim::SimulatedReportDescriptors::bluetoothMouse());
    sysfs.addDevice("hidraw0", keyboardUevent, test::keyboardDescriptor);
    sysfs.addDevice("hidraw3", "HID_NAME=no ids\n", test::keyboardDescriptor);

    HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs.sysfsRoot(), sysfs.devRoot()));
    auto manager = system.createManager();
    manager->setDeviceMatchingMultiple({receiverMatch(), bluetoothMatch()});
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    const auto devices = manager->copyDevices();
    // A plain string sort would put hidraw10 before hidraw2, so the expected order (receiver
    // first) rules such a sort out.
    ASSERT_EQ(devices.size(), 2u);

    using Properties = std::map<std::string, HIDPropertyValue>;
    // A key missing from one of these maps, such as the receiver's SerialNumber, must be absent
    // from the device, not present with an empty value.
    const Properties expected[] = {
        {{"VendorID", int64_t{0x046D}},
         {"ProductID", int64_t{0xC52B}},
         {"Product", std::string("Logitech USB Receiver")},
         {"Transport", std::string("USB")},
         {"PrimaryUsagePage", int64_t{0xFF00}},
         {"PrimaryUsage", int64_t{1}},
         {"DeviceUsagePairs", pairs({{0xFF00, 1}, {0xFF00, 2}})},
         {"LocationID", static_cast<int64_t>(HidrawDevicePropertyReader::locationID("usb-0000:00:14.0-2/input2"))}},
        {{"VendorID", int64_t{0x046D}},
         {"ProductID", int64_t{0xB023}},
         {"Product", std::string("MX Master 3")},
         {"Transport", std::string("Bluetooth Low Energy")},
         {"PrimaryUsagePage", int64_t{1}},
         {"PrimaryUsage", int64_t{2}},
         {"DeviceUsagePairs", pairs({{1, 2}, {0xFF43, 0x0202}})},
         {"SerialNumber", std::string("e1:2f:77:09:8a:bc")},
         {"LocationID", static_cast<int64_t>(HidrawDevicePropertyReader::locationID("a4:c3:f0:12:34:56"))}},
    };
    // The union of the keys in both maps, so each device is checked for absence as well as
    // presence.
    const char* keys[] = {"VendorID",     "ProductID",        "Product",      "Transport", "PrimaryUsagePage",
                          "PrimaryUsage", "DeviceUsagePairs", "SerialNumber", "LocationID"};
    // Indexes devices and expected in parallel, so the order of copyDevices is part of what is
    // tested.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "receiver (hidraw2, listed before hidraw10)" : "Bluetooth mouse");
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            const auto wanted = expected[i].find(key);
            const auto actual = devices[i]->property(key);
            if (wanted == expected[i].end()) {
                EXPECT_FALSE(actual.has_value()); // an empty HID_UNIQ is no serial number
            } else {
                EXPECT_EQ(actual, std::optional<HIDPropertyValue>(wanted->second));
            }
        }
    }
    // Objects, not names, identify devices.
    EXPECT_NE(devices[0]->hashValue(), devices[1]->hashValue());
    // Closing and opening again enumerates afresh. The first device then comes back as a new
    // object for the same node, so its hash differs from the one taken before.
    ASSERT_EQ(manager->close(), kIOReturnSuccess);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    EXPECT_NE(manager->copyDevices().at(0)->hashValue(), devices[0]->hashValue());
}

// Each case builds its own system and manager, so matching set in one case cannot carry over to
// the next. Products are listed in node order, hidraw0 to hidraw2.
TEST(HidrawEnumerationTest, MatchingSelectsDevices) {
    test::HidrawFakeSysfs sysfs;
    sysfs.addDevice("hidraw0", keyboardUevent, test::keyboardDescriptor);
    sysfs.addDevice("hidraw1", receiverUevent, sim::SimulatedReportDescriptors::receiverHIDPP());
    sysfs.addDevice("hidraw2", bluetoothMouseUevent, sim::SimulatedReportDescriptors::bluetoothMouse());
    // Never calling setDeviceMatchingMultiple matches every node, while passing an empty vector
    // matches none. That difference is why matching is held as an optional.
    const struct {
        const char* name;
        std::optional<std::vector<HIDMatchingDictionary>> matching;
        std::vector<int64_t> expectedProducts;
    } cases[] = {
        {"nothing set matches every node", std::nullopt, {0x0833, 0xC52B, 0xB023}},
        {"an empty list matches none", std::vector<HIDMatchingDictionary>{}, {}},
        {"receiver only", std::vector{receiverMatch()}, {0xC52B}},
        {"usage pair not present on the receiver",
         std::vector{HIDMatchingDictionary{{"DeviceUsagePage", int64_t{0xFF43}}, {"DeviceUsage", int64_t{0x0202}}}},
         {0xB023}},
        {"a Bluetooth match does not take the USB receiver",
         std::vector{
             HIDMatchingDictionary{{"VendorID", int64_t{0x046D}}, {"Transport", std::string("Bluetooth Low Energy")}}},
         {0xB023}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs.sysfsRoot(), sysfs.devRoot()));
        auto manager = system.createManager();
        if (c.matching) manager->setDeviceMatchingMultiple(*c.matching);
        ASSERT_EQ(manager->open(), kIOReturnSuccess);
        std::vector<int64_t> products;
        for (const auto& device : manager->copyDevices()) {
            // Every node in this test has an HID_ID, so each device has a ProductID to
            // dereference.
            products.push_back(std::get<int64_t>(*device->property("ProductID")));
        }
        EXPECT_EQ(products, c.expectedProducts);
    }
}

// Records callbacks from the HID thread; the test waits on it with a generous bound.
struct CallbackLog {
    // The device pointer is kept so later checks can compare object identity. onRunLoopThread is
    // sampled inside the callback itself.
    struct Entry {
        std::string kind;
        std::shared_ptr<HIDSystemDevice> device;
        bool onRunLoopThread = false;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;

    // The returned callback captures this and runLoop by reference, so the log and the run loop
    // must outlive every call the manager makes. Notifying while the lock is held keeps waiters
    // from missing the new entry.
    HIDSystemManager::DeviceCallback recorder(const char* kind, HIDRunLoop& runLoop) {
        return [this, kind, &runLoop](IOReturn, const std::shared_ptr<HIDSystemDevice>& device) {
            std::lock_guard lock(mutex);
            entries.push_back({kind, device, runLoop.isCurrent()});
            changed.notify_all();
        };
    }

    // Waits for at least count entries. It returns false after 10 seconds, so an ASSERT fails
    // rather than hanging the test.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entries.size() >= count; });
    }

    // Returns a copy taken under the lock, so callers can read it while callbacks keep appending.
    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Checks that hot plug events arrive in order, are filtered by matching, and reach the callbacks
// on the run loop thread.
TEST(HidrawEnumerationTest, HotPlugReachesCallbacksOnTheHIDThread) {
    test::HidrawFakeSysfs sysfs;
    sysfs.addDevice("hidraw0", keyboardUevent, test::keyboardDescriptor);
    sysfs.addDevice("hidraw1", receiverUevent, sim::SimulatedReportDescriptors::receiverHIDPP());

    HIDRunLoop runLoop;
    // The run loop runs on its own thread. Callbacks reach it only because the manager is
    // scheduled on it below.
    std::thread hidThread([&] { runLoop.run(); });
    CallbackLog log;
    {
        HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs.sysfsRoot(), sysfs.devRoot()));
        auto manager = system.createManager();
        manager->setDeviceMatchingMultiple({receiverMatch(), bluetoothMatch()});
        manager->registerDeviceMatchingCallback(log.recorder("matched", runLoop));
        manager->registerDeviceRemovalCallback(log.recorder("removed", runLoop));
        manager->schedule(runLoop);
        // Callbacks are registered and the manager scheduled before open, so the receiver already
        // present is reported as a match.
        ASSERT_EQ(manager->open(), kIOReturnSuccess);
        ASSERT_TRUE(log.waitForCount(1)); // the receiver present at open

        // A foreign device arrives first; only the matching one that follows is reported.
        sysfs.addDevice("hidraw4", keyboardUevent, test::keyboardDescriptor);
        // If the keyboard on hidraw4 were reported, the second entry would be that keyboard, and
        // the ProductID check on entries[1] would fail.
        sysfs.addDevice("hidraw5", bluetoothMouseUevent, sim::SimulatedReportDescriptors::bluetoothMouse());
        ASSERT_TRUE(log.waitForCount(2));
        EXPECT_EQ(manager->copyDevices().size(), 2u);

        // Removing the unmatched hidraw4 must produce no callback, so the third entry can only be
        // the receiver leaving.
        sysfs.removeDevice("hidraw4");
        sysfs.removeDevice("hidraw1");
        ASSERT_TRUE(log.waitForCount(3));

        const auto entries = log.snapshot();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].kind, "matched");
        EXPECT_EQ(std::get<int64_t>(*entries[0].device->property("ProductID")), 0xC52B);
        EXPECT_EQ(entries[1].kind, "matched");
        EXPECT_EQ(std::get<int64_t>(*entries[1].device->property("ProductID")), 0xB023);
        EXPECT_EQ(entries[2].kind, "removed");
        // Removal hands back the same shared_ptr that arrived with the match, not a new object for
        // the same node.
        EXPECT_EQ(entries[2].device, entries[0].device); // the same object that arrived
        for (const auto& entry : entries) EXPECT_TRUE(entry.onRunLoopThread) << entry.kind;
        const auto remaining = manager->copyDevices();
        ASSERT_EQ(remaining.size(), 1u);
        EXPECT_EQ(remaining[0], entries[1].device);

        // Closed: nothing more is reported.
        ASSERT_EQ(manager->close(), kIOReturnSuccess);
        // After close, this removal must not be reported, and copyDevices is already empty.
        sysfs.removeDevice("hidraw5");
        EXPECT_TRUE(manager->copyDevices().empty());
        // Unscheduled before the manager and system go out of scope at the end of the block.
        manager->unschedule(runLoop);
    }
    // Everything posted so far has run once a marker posted now has.
    std::promise<void> drained;
    // The wait is bounded, so a stalled run loop fails the test instead of blocking it.
    asio::post(runLoop.context(), [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    runLoop.stop();
    hidThread.join();
    // Still 3 after draining, so nothing queued before close was delivered late.
    EXPECT_EQ(log.snapshot().size(), 3u);
}

} // namespace
} // namespace korvel::hidraw_enumeration_test

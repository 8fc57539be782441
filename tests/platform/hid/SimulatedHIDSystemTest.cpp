/*
 * Tests the simulated HID stack. Endpoint descriptions plugged into a SimulatedHIDBus become
 * SimulatedHIDSystemDevice objects. A manager from SimulatedHIDSystem filters those devices by
 * matching dictionaries and reports them through callbacks queued on an HIDRunLoop. A shared
 * fixture sets up one manager that matches either a receiver or a Bluetooth mouse and records each
 * callback as a text event. The tests decide when delivery happens by polling the loop at chosen
 * points. Input reports from every device pass through the system's input gate, which can hold
 * them.
 */
#include "platform/hid/SimulatedHIDSystem.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystemManager.h"
#include "sim/SimulatedHIDBus.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::simulated_hid_system_test {
namespace {

// Leaves vendorID at its default, which the property test shows reads as 0x046D, so
// receiverMatch() can require it; the single usage pair equals the primary usage.
sim::HIDEndpointDescription receiverDescription() {
    sim::HIDEndpointDescription d;
    d.productID = 0xC52B;
    d.product = "USB Receiver";
    d.primaryUsagePage = 0xFF00;
    d.primaryUsage = 1;
    d.deviceUsagePairs = {{0xFF00, 1}};
    d.locationID = 0x1A2B;
    return d;
}

// Only this description sets busType, transport and serial number, and its second usage pair is
// the one bluetoothMatch() keys on.
sim::HIDEndpointDescription bluetoothMouseDescription() {
    sim::HIDEndpointDescription d;
    d.productID = 0xB023;
    d.product = "MX Master 3";
    d.busType = 0x05;
    d.transport = kHIDTransportBluetoothLowEnergy;
    d.primaryUsagePage = 1;
    d.primaryUsage = 2;
    d.deviceUsagePairs = {{1, 2}, {0xFF43, 0x0202}};
    d.serialNumber = "ABC123";
    return d;
}

// Echoes every output report back as an input report, after a marker byte change.
class EchoEndpoint final : public sim::SimulatedHIDEndpoint {
public:
    using SimulatedHIDEndpoint::SimulatedHIDEndpoint;
    std::vector<std::vector<uint8_t>> written;
    void push(std::vector<uint8_t> report) { sendInputReport(std::move(report)); }

protected:
    // Records a copy of each written report and then sends the same bytes back as an input report,
    // so a test can check both directions.
    void handleOutputReport(std::vector<uint8_t> report) override {
        // Copies before the move below; with the lines swapped, written would hold a moved-from
        // vector.
        written.push_back(report);
        sendInputReport(std::move(report));
    }
};

// The mouse differs in ProductID and primary usage, so it fails this dictionary.
HIDMatchingDictionary receiverMatch() {
    return {{"VendorID", int64_t{0x046D}},
            {"ProductID", int64_t{0xC52B}},
            {"PrimaryUsagePage", int64_t{0xFF00}},
            {"PrimaryUsage", int64_t{1}}};
}

// DeviceUsagePage and DeviceUsage must both be met by one entry of the device's pair list, not by
// separate entries.
HIDMatchingDictionary bluetoothMatch() {
    return {{"VendorID", int64_t{0x046D}},        {"PrimaryUsagePage", int64_t{1}},
            {"PrimaryUsage", int64_t{2}},         {"Transport", std::string(kHIDTransportBluetoothLowEnergy)},
            {"DeviceUsagePage", int64_t{0xFF43}}, {"DeviceUsage", int64_t{0x0202}}};
}

TEST(DeviceMatchingTest, DictionariesMatchOnEveryKey) {
    sim::SimulatedHIDBus bus;
    auto receiver = std::make_shared<EchoEndpoint>(receiverDescription());
    auto mouse = std::make_shared<EchoEndpoint>(bluetoothMouseDescription());
    SimulatedHIDSystemDevice receiverDevice(receiver), mouseDevice(mouse);

    // Each variant changes one key. The pair 0xFF43/0x0101 is not on the mouse. Page 1 with usage
    // 0x0202 mixes the pairs {1, 2} and {0xFF43, 0x0202}, so it must fail. "USB" differs from the
    // mouse's Bluetooth Low Energy transport.
    auto otherPair = bluetoothMatch();
    otherPair["DeviceUsage"] = int64_t{0x0101};
    auto pageOfOnePairUsageOfAnother = bluetoothMatch();
    pageOfOnePairUsageOfAnother["DeviceUsagePage"] = int64_t{1};
    auto wrongTransport = bluetoothMatch();
    wrongTransport["Transport"] = std::string("USB");

    // Cases hold the devices by reference, so both devices must outlive the table; an empty
    // dictionary constrains no key.
    const struct {
        const char* name;
        const SimulatedHIDSystemDevice& device;
        HIDMatchingDictionary match;
        bool expected;
    } cases[] = {
        {"receiver by product", receiverDevice, receiverMatch(), true},
        {"mouse by usage pair", mouseDevice, bluetoothMatch(), true},
        {"receiver is no Bluetooth mouse", receiverDevice, bluetoothMatch(), false},
        {"mouse is no receiver", mouseDevice, receiverMatch(), false},
        {"usage pair absent", mouseDevice, otherPair, false},
        {"page and usage from different pairs", mouseDevice, pageOfOnePairUsageOfAnother, false},
        {"transport differs", mouseDevice, wrongTransport, false},
        {"empty dictionary matches all", receiverDevice, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deviceMatchesDictionary(c.device, c.match), c.expected);
    }
}

// Members are built in declaration order: system needs bus and manager comes from system, so
// reordering them would use an unbuilt member. The manager is never opened here.
struct SimulatedSystemFixture {
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system{bus};
    HIDRunLoop loop;
    std::shared_ptr<HIDSystemManager> manager = system.createManager();
    std::vector<std::string> events;

    // With two dictionaries, a device that satisfies either one is matched. Scheduling on loop
    // makes both callbacks queue there instead of running inline.
    SimulatedSystemFixture() {
        manager->setDeviceMatchingMultiple({receiverMatch(), bluetoothMatch()});
        manager->registerDeviceMatchingCallback([this](IOReturn, const std::shared_ptr<HIDSystemDevice>& device) {
            events.push_back("matched " + name(*device));
        });
        manager->registerDeviceRemovalCallback([this](IOReturn, const std::shared_ptr<HIDSystemDevice>& device) {
            events.push_back("removed " + name(*device));
        });
        manager->schedule(loop);
    }

    // Requires a Product property holding a string; std::get throws std::bad_variant_access on any
    // other type.
    static std::string name(const HIDSystemDevice& device) {
        return std::get<std::string>(*device.property("Product"));
    }

    // Deferred callbacks run only when a test calls this, so state can be checked before and after
    // delivery.
    void runLoop() { loop.context().poll(); }
};

TEST(SimulatedHIDSystemTest, PluggingReachesTheCallbacksOnTheRunLoopWhileOpen) {
    SimulatedSystemFixture f;
    auto receiver = std::make_shared<EchoEndpoint>(receiverDescription());
    sim::HIDEndpointDescription keyboard;
    keyboard.productID = 0x1234;
    keyboard.product = "Keyboard";
    auto unmatched = std::make_shared<EchoEndpoint>(keyboard);
    // The keyboard has no usage pairs and a product ID neither dictionary names, so it never
    // matches.
    f.bus.plug(receiver);
    f.bus.plug(unmatched);
    f.runLoop();
    EXPECT_TRUE(f.events.empty()) << "nothing before open";

    // Opening reports devices that are already plugged in and match, but only as queued callbacks.
    ASSERT_EQ(f.manager->open(), kIOReturnSuccess);
    EXPECT_TRUE(f.events.empty()) << "callbacks come on the run loop";
    f.runLoop();
    EXPECT_EQ(f.events, std::vector<std::string>{"matched USB Receiver"});

    // After the next poll, the mouse is matched and the receiver removed; the keyboard gets no
    // removal because it was never matched.
    auto mouse = std::make_shared<EchoEndpoint>(bluetoothMouseDescription());
    f.bus.plug(mouse);
    f.bus.unplug(receiver);
    f.bus.unplug(unmatched);
    f.runLoop();
    EXPECT_EQ(f.events,
              (std::vector<std::string>{"matched USB Receiver", "matched MX Master 3", "removed USB Receiver"}));
    ASSERT_EQ(f.manager->copyDevices().size(), 1u);

    f.manager->close();
    f.bus.unplug(mouse);
    f.runLoop();
    EXPECT_EQ(f.events.size(), 3u) << "a closed manager reports nothing";
}

TEST(SimulatedHIDSystemTest, DeviceSendsAndReceivesReportsThroughTheEndpoint) {
    SimulatedSystemFixture f;
    auto mouse = std::make_shared<EchoEndpoint>(bluetoothMouseDescription());
    // The manager is not opened, yet copyDevices() lists the mouse, and repeated calls return the
    // same object.
    f.bus.plug(mouse);
    auto devices = f.manager->copyDevices();
    ASSERT_EQ(devices.size(), 1u);
    auto device = devices[0];
    EXPECT_EQ(f.manager->copyDevices()[0], device) << "one object per plugged endpoint";

    // Seven bytes long; writing before open() is refused with kIOReturnNotOpen.
    const std::vector<uint8_t> request = {0x11, 0xFF, 0x00, 0x11, 0x00, 0x00, 0x00};
    EXPECT_EQ(device->setOutputReport(request), kIOReturnNotOpen);

    std::vector<std::vector<uint8_t>> received;
    // The first argument is the buffer size, so the echoed seven-byte report arrives cut to its
    // first four bytes.
    device->registerInputReportCallback(4, [&](IOReturn result, std::span<const uint8_t> report) {
        EXPECT_EQ(result, kIOReturnSuccess);
        received.emplace_back(report.begin(), report.end());
    });
    device->schedule(f.loop);
    ASSERT_EQ(device->open(), kIOReturnSuccess);
    EXPECT_EQ(device->setOutputReport(request), kIOReturnSuccess);
    EXPECT_TRUE(received.empty()) << "input reports arrive on the run loop";
    f.runLoop();
    EXPECT_EQ(received, (std::vector<std::vector<uint8_t>>{{0x11, 0xFF, 0x00, 0x11}})) << "cut to the buffer";

    // The old device object stays in hand, but writes now fail and reports the endpoint pushes are
    // not delivered.
    f.bus.unplug(mouse);
    EXPECT_EQ(device->setOutputReport(request), kIOReturnNoDevice);
    mouse->push({0x11, 0xFF});
    f.runLoop();
    EXPECT_EQ(received.size(), 1u) << "an unplugged endpoint sends nothing";

    // Replugging creates a new object with a different hash, so an earlier handle does not equal
    // the new one.
    f.bus.plug(mouse);
    auto replugged = f.manager->copyDevices();
    ASSERT_EQ(replugged.size(), 1u);
    EXPECT_NE(replugged[0], device) << "a new object, as a new node would be";
    EXPECT_NE(replugged[0]->hashValue(), device->hashValue());
}

TEST(SimulatedHIDSystemTest, AHeldGateKeepsEveryDevicesReportsUntilReleasedInArrivalOrder) {
    SimulatedSystemFixture f;
    auto mouse = std::make_shared<EchoEndpoint>(bluetoothMouseDescription());
    auto receiver = std::make_shared<EchoEndpoint>(receiverDescription());
    f.bus.plug(mouse);
    f.bus.plug(receiver);
    std::vector<std::string> received;
    for (const auto& device : f.manager->copyDevices()) {
        const auto name = SimulatedSystemFixture::name(*device);
        // The name is copied into the lambda because the loop variable ends with each iteration;
        // report[1] tags which push arrived.
        device->registerInputReportCallback(8, [&received, name](IOReturn, std::span<const uint8_t> report) {
            received.push_back(name + " " + std::to_string(report[1]));
        });
        device->schedule(f.loop);
        ASSERT_EQ(device->open(), kIOReturnSuccess);
    }

    // While the gate is held, reports from both devices wait even through a poll. release()
    // returns the count (3 here) and queues the reports in push order.
    f.system.inputGate().hold();
    mouse->push({0x11, 1});
    receiver->push({0x10, 2});
    mouse->push({0x11, 3});
    f.runLoop();
    EXPECT_TRUE(received.empty()) << "held at the gate";

    EXPECT_EQ(f.system.inputGate().release(), 3u);
    EXPECT_TRUE(received.empty()) << "released onto the run loop, not delivered inline";
    f.runLoop();
    EXPECT_EQ(received, (std::vector<std::string>{"MX Master 3 1", "USB Receiver 2", "MX Master 3 3"}));
    EXPECT_EQ(f.system.inputGate().release(), 0u);

    // The unplugged mouse's report is dropped while the receiver's still arrives; only the last
    // entry is checked.
    f.bus.unplug(mouse);
    mouse->push({0x11, 4});
    receiver->push({0x10, 5});
    f.system.inputGate().release();
    f.runLoop();
    EXPECT_EQ(received.back(), "USB Receiver 5") << "an unplugged device's report is gone";
}

// Reads properties straight from the description with no bus or manager. Each usage pair becomes a
// page/usage dictionary in description order, and an unknown key gives an empty optional.
TEST(SimulatedHIDSystemTest, PropertiesComeFromTheDescription) {
    auto mouse = std::make_shared<EchoEndpoint>(bluetoothMouseDescription());
    SimulatedHIDSystemDevice device(mouse);
    EXPECT_EQ(std::get<int64_t>(*device.property("VendorID")), 0x046D);
    EXPECT_EQ(std::get<int64_t>(*device.property("ProductID")), 0xB023);
    EXPECT_EQ(std::get<std::string>(*device.property("Transport")), "Bluetooth Low Energy");
    EXPECT_EQ(std::get<std::string>(*device.property("SerialNumber")), "ABC123");
    const auto pairs = std::get<std::vector<HIDUsageDictionary>>(*device.property("DeviceUsagePairs"));
    EXPECT_EQ(pairs, (std::vector<HIDUsageDictionary>{{{"DeviceUsagePage", 1}, {"DeviceUsage", 2}},
                                                      {{"DeviceUsagePage", 0xFF43}, {"DeviceUsage", 0x0202}}}));
    EXPECT_FALSE(device.property("NoSuchKey").has_value());
}

} // namespace
} // namespace korvel::simulated_hid_system_test

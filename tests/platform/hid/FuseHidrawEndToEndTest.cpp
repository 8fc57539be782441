/*
 * Drives the hidraw HID backend end to end through a node file that FuseHidrawServer serves on a
 * FUSE mount. Each write to the node goes to a simulated receiver, and the receiver's output is
 * queued back on the node as input reports for the backend to read. SetUp builds the receiver,
 * mount and fake sysfs, links them and starts the run loop thread. Each test finds the single
 * device through SysfsHIDDeviceEnumerator and opens it, then checks replies, unsolicited reports,
 * silence, unmount, cut reports or refused opens. Where FUSE cannot be mounted, the tests are
 * reported unavailable.
 */
#include "concurrency/VirtualClock.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/HidrawHIDSystem.h"
#include "platform/hid/SysfsHIDDeviceEnumerator.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/platform/hid/FuseHidrawServer.h"
#include "tests/platform/hid/HidrawFakeSysfs.h"
#include "tests/support/UnavailableUnderCI.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel::fuse_hidraw_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using Report = std::vector<uint8_t>;

// HID++ 2.0 ping (root feature, function 1, software id 0xA) to a receiver slot; the ping byte
// comes back in byte 6.
Report pingRequest(uint8_t slot, uint8_t ping) {
    Report report(20, 0);
    report[0] = 0x11;
    report[1] = slot;
    report[3] = 0x1A;
    report[6] = ping;
    return report;
}

// The reply is the request with bytes 4 and 5 filled in, so a correct reply echoes the slot and
// the ping byte unchanged.
Report pingReply(uint8_t slot, uint8_t ping) {
    auto report = pingRequest(slot, ping);
    report[4] = 0x04; // protocol 4.5, as the default simulated mouse reports
    report[5] = 0x05;
    return report;
}

// The receiver's HID++ 1.0 error for a HID++ 2.0 request to a slot without a mouse.
Report unknownDeviceError(uint8_t slot) { return {0x10, slot, 0x8F, 0x00, 0x1A, 0x08, 0x00}; }

// What the input-report callback saw, waited on with a generous bound.
struct InputLog {
    // Entries are appended by the callback on the run loop thread and read on the test thread, so
    // every access goes through mutex.
    struct Entry {
        IOReturn result;
        Report report;
        // The first test requires this to be true for every entry, including the failure.
        bool onRunLoopThread;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;

    // Returns false after 10 seconds instead of hanging when a report never arrives.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entries.size() >= count; });
    }
    // Returns a copy, so the test can index entries while the callback may still append.
    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

class FuseHidrawEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A Unifying receiver with a mouse in slot 2; slot 3 is empty.
        endpoint_ = sim::SimulatedReceiver::make(clock_, sim::SimulatedReceiver::Family::unifying);
        // Slot 2 holds the mouse. The tests ping slot 3 to get the receiver's error for an empty
        // slot.
        endpoint_->pair(2, mouse_);
        bus_.plug(endpoint_);
        // A host asked it to report connections earlier (wireless and software-present flags).
        const Report askForConnections{0x10, 0xFF, 0x80, 0x00, 0x00, 0x09, 0x00};
        // Written to the receiver before anything is mounted, so connection changes are expected
        // to come back as input reports from the start.
        endpoint_->writeOutputReport(askForConnections);
        const auto& description = endpoint_->description();
        // The node carries the receiver's own bus type, ids, product name and report descriptor,
        // which the server hands out through its ioctls.
        test::FuseHidrawServer::NodeDescription node{"hidraw0",
                                                     description.busType,
                                                     description.vendorID,
                                                     description.productID,
                                                     description.product,
                                                     description.reportDescriptor,
                                                     0};
        std::string whyNot;
        // The node appears as devRoot()/hidraw0, which is the path the refused-open test expects.
        // whyNot holds the reason when mount fails.
        server_ = test::FuseHidrawServer::mount(sysfs_.devRoot(), {node}, whyNot);
        if (!server_) {
            KORVEL_UNAVAILABLE("no FUSE here, so no served hidraw node: " << whyNot);
        }
        // Only location and serial in sysfs: ids, name and descriptor must come from the node's ioctls.
        sysfs_.addDevice("hidraw0", "HID_PHYS=usb-0000:00:14.0-2/input2\nHID_UNIQ=\n", {});
        // The handler captures its own shared_ptr to the receiver, so the receiver stays alive for
        // as long as the server thread can still call it.
        server_->setWriteHandler("hidraw0",
                                 [endpoint = endpoint_](Report report) { endpoint->writeOutputReport(report); });
        // Receiver output goes into the node's queue, which also wakes a pending poll. The raw
        // server pointer is only valid until server_ is reset, so TearDown clears this handler
        // first.
        endpoint_->setInputReportHandler(
            [server = server_.get()](Report report) { server->queueInputReport("hidraw0", std::move(report)); });
        // Callbacks for scheduled devices run on this thread.
        hidThread_ = std::thread([this] { runLoop_.run(); });
    }

    void TearDown() override {
        // The first test stops and joins the thread itself. Calling join on a thread that is no
        // longer joinable would throw.
        if (hidThread_.joinable()) {
            runLoop_.stop();
            hidThread_.join();
        }
        // Clearing the handler before server_.reset() keeps the receiver from queueing into a
        // destroyed server.
        endpoint_->setInputReportHandler(nullptr);
        server_.reset(); // unmounts before the folder goes
    }

    test::HidrawFakeSysfs sysfs_;
    VirtualClock clock_; // no latency is scripted, so the receiver answers within each write
    sim::SimulatedHIDBus bus_;
    std::shared_ptr<sim::SimulatedMouse> mouse_ = sim::SimulatedMouse::makeDefault();
    std::shared_ptr<sim::SimulatedReceiver> endpoint_;
    std::unique_ptr<test::FuseHidrawServer> server_;
    HIDRunLoop runLoop_;
    std::thread hidThread_;
};

TEST_F(FuseHidrawEndToEndTest, RequestsRepliesInputReportsSilenceAndUnmountThroughTheRealNode) {
    HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs_.sysfsRoot(), sysfs_.devRoot()));
    auto manager = system.createManager();
    // Only devices whose properties match every key here are listed; the assertion below expects
    // exactly one.
    manager->setDeviceMatching({{"VendorID", int64_t{0x046D}},
                                {"ProductID", int64_t{0xC52B}},
                                {"PrimaryUsagePage", int64_t{0xFF00}},
                                {"PrimaryUsage", int64_t{1}}});
    manager->schedule(runLoop_);
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    const auto devices = manager->copyDevices();
    ASSERT_EQ(devices.size(), 1u);
    const auto device = devices[0];
    // The manager never touches the simulated receiver directly, so these values must have come
    // through sysfs and the served node.
    EXPECT_EQ(device->property("Product"), std::optional<HIDPropertyValue>(std::string("Logitech USB Receiver")));
    EXPECT_EQ(device->property("Transport"), std::optional<HIDPropertyValue>(std::string("USB")));

    InputLog log;
    ASSERT_EQ(device->open(), kIOReturnSuccess);
    // A 64-byte buffer holds a whole 20-byte reply. The callback copies each report out, because
    // the span only views the backend's data.
    device->registerInputReportCallback(64, [&](IOReturn result, std::span<const uint8_t> report) {
        std::lock_guard lock(log.mutex);
        log.entries.push_back({result, Report(report.begin(), report.end()), runLoop_.isCurrent()});
        log.changed.notify_all();
    });
    device->schedule(runLoop_);

    {
        SCOPED_TRACE("requests and replies, long and short");
        // Slot 2 has the mouse, so the full ping reply comes back.
        ASSERT_EQ(device->setOutputReport(pingRequest(2, 0x5A)), kIOReturnSuccess);
        ASSERT_TRUE(log.waitForCount(1));
        EXPECT_EQ(log.snapshot()[0].report, pingReply(2, 0x5A));
        // Slot 3 is empty, so the receiver's error for an unknown device comes back.
        ASSERT_EQ(device->setOutputReport(pingRequest(3, 0x5B)), kIOReturnSuccess);
        ASSERT_TRUE(log.waitForCount(2));
        EXPECT_EQ(log.snapshot()[1].report, unknownDeviceError(3));
        // The server keeps each write whole and in order, so this also shows that nothing extra
        // was sent.
        EXPECT_EQ(server_->writtenReports("hidraw0"),
                  (std::vector<Report>{pingRequest(2, 0x5A), pingRequest(3, 0x5B)}));
    }
    {
        SCOPED_TRACE("an input report nobody asked for: the mouse goes out of range");
        // Nothing is written here. The receiver produces the report on its own, and the backend
        // reads it after the poll wake-up.
        mouse_->setOnline(false);
        ASSERT_TRUE(log.waitForCount(3));
        const auto notification = log.snapshot()[2].report;
        ASSERT_GE(notification.size(), 3u);
        EXPECT_EQ(notification[0], 0x10);
        // Byte 1 carries the slot, 2, as in the requests.
        EXPECT_EQ(notification[1], 0x02);
        EXPECT_EQ(notification[2], 0x41); // device connection
    }
    {
        SCOPED_TRACE("no reply: nothing arrives");
        // From now on, requests to the mouse that is out of range get no answer.
        endpoint_->setUnreachableAnswer(sim::SimulatedReceiver::UnreachableAnswer::silence);
        ASSERT_EQ(device->setOutputReport(pingRequest(2, 0x01)), kIOReturnSuccess);
        // The receiver answers within each write, so the next report is the empty slot's error
        // only if the request to the sleeping mouse produced nothing.
        ASSERT_EQ(device->setOutputReport(pingRequest(3, 0x02)), kIOReturnSuccess);
        ASSERT_TRUE(log.waitForCount(4));
        EXPECT_EQ(log.snapshot()[3].report, unknownDeviceError(3));
        // Four writes so far: two pings in the first step and two in this one.
        EXPECT_EQ(server_->writtenReports("hidraw0").size(), 4u);
    }
    {
        SCOPED_TRACE("unmounted while a request waits");
        // The mouse is still silent, so this request gets no reply. Unmounting then aborts the
        // connection, and the pending read ends with kIOReturnNoDevice and an empty report.
        ASSERT_EQ(device->setOutputReport(pingRequest(2, 0x03)), kIOReturnSuccess);
        server_->unmount();
        ASSERT_TRUE(log.waitForCount(5));
        const auto entries = log.snapshot();
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[4].result, kIOReturnNoDevice);
        EXPECT_TRUE(entries[4].report.empty());
        // After the unmount, writes fail as no device. Close still succeeds once and then reports
        // that the device is not open.
        EXPECT_EQ(device->setOutputReport(pingRequest(2, 0x04)), kIOReturnNoDevice);
        EXPECT_EQ(device->close(), kIOReturnSuccess);
        EXPECT_EQ(device->close(), kIOReturnNotOpen);
    }
    for (const auto& entry : log.snapshot()) EXPECT_TRUE(entry.onRunLoopThread);
    // Only the fifth entry, the one from the unmount, carries an error.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(log.snapshot()[i].result, kIOReturnSuccess);

    // The thread is joined here, so TearDown's joinable check skips it.
    device->unschedule(runLoop_);
    manager->close();
    manager->unschedule(runLoop_);
    runLoop_.stop();
    hidThread_.join();
    EXPECT_EQ(log.snapshot().size(), 5u); // nothing after the node went away
}

TEST_F(FuseHidrawEndToEndTest, InputReportsAreCutToTheRegisteredBuffer) {
    HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs_.sysfsRoot(), sysfs_.devRoot()));
    auto manager = system.createManager();
    // No matching dictionary is set and the manager is not scheduled, yet the single node is still
    // listed.
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    ASSERT_EQ(manager->copyDevices().size(), 1u);
    const auto device = manager->copyDevices()[0];
    ASSERT_EQ(device->open(), kIOReturnSuccess);
    InputLog log;
    // A 7-byte buffer against a 20-byte reply, so only the first 7 bytes may reach the callback.
    device->registerInputReportCallback(7, [&](IOReturn result, std::span<const uint8_t> report) {
        std::lock_guard lock(log.mutex);
        log.entries.push_back({result, Report(report.begin(), report.end()), runLoop_.isCurrent()});
        log.changed.notify_all();
    });
    device->schedule(runLoop_);
    ASSERT_EQ(device->setOutputReport(pingRequest(2, 0x11)), kIOReturnSuccess);
    ASSERT_TRUE(log.waitForCount(1));
    const auto reply = pingReply(2, 0x11);
    EXPECT_EQ(log.snapshot()[0].report, Report(reply.begin(), reply.begin() + 7));

    EXPECT_EQ(device->close(), kIOReturnSuccess);
    // After close, writes report that the device is not open. An empty report is still refused as
    // a bad argument, so the argument is checked before the open state.
    EXPECT_EQ(device->setOutputReport(pingRequest(2, 0x14)), kIOReturnNotOpen);
    EXPECT_EQ(device->setOutputReport({}), kIOReturnBadArgument);
}

// A refused open keeps the node's errno as it was, beside the kind callers test on, and names the
// node it was asked of.
TEST_F(FuseHidrawEndToEndTest, ARefusedOpenKeepsItsErrnoAndNode) {
    HidrawHIDSystem system(std::make_shared<SysfsHIDDeviceEnumerator>(sysfs_.sysfsRoot(), sysfs_.devRoot()));
    auto manager = system.createManager();
    ASSERT_EQ(manager->open(), kIOReturnSuccess);
    ASSERT_EQ(manager->copyDevices().size(), 1u);
    const auto device = manager->copyDevices()[0];
    const struct {
        int error;
        IOReturn kind;
    } cases[] = {
        {EBUSY, kIOReturnError},         {EAGAIN, kIOReturnError},    {EPERM, kIOReturnNotPermitted},
        {EACCES, kIOReturnNotPermitted}, {ENOENT, kIOReturnNoDevice}, {ENXIO, kIOReturnNoDevice},
    };
    // Each errno is mapped to the IOReturn kind beside it. For example, EACCES and EPERM both
    // become kIOReturnNotPermitted, and ENOENT and ENXIO both become kIOReturnNoDevice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The server's open handler refuses with this errno, so the error reaches the backend
        // through a real open call on the node.
        server_->setOpenError("hidraw0", c.error);
        const auto refused = device->open();
        EXPECT_EQ(refused.code, c.kind);
        EXPECT_EQ(refused.systemError, c.error);
        // The node is reported as its full path under devRoot, not as the bare name hidraw0.
        EXPECT_EQ(refused.node, (sysfs_.devRoot() / "hidraw0").string());
    }
    // An open error of 0 lets opens through again, so a device refused before can still be opened
    // and closed.
    server_->setOpenError("hidraw0", 0);
    EXPECT_EQ(device->open(), kIOReturnSuccess);
    EXPECT_EQ(device->close(), kIOReturnSuccess);
}

} // namespace
} // namespace korvel::fuse_hidraw_end_to_end_test

/*
 * Tests HIDManager over a simulated bus that holds a receiver, with a mouse paired in slot 2, and
 * a Bluetooth mouse. Covered here are connection events, their replay to a late subscriber and the
 * consumer barrier after them, requests through opened handles, unplugging, restart and stop, and
 * how matches are built and compared. The fixture drives two executors in turns: the manager's HID
 * thread, synced by posting a chain of hops onto its run loop, and the test's io_context, polled
 * by runUntil. consume records each event as text and acknowledges barriers. GatedDevice and
 * RecordingSystem sit between the manager and the simulation, to block an open and to record the
 * matching form.
 */
#include "hid/HIDManager.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "platform/hid/SimulatedHIDSystemManager.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/hid/HIDTestSupport.h"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <future>
#include <semaphore>
#include <thread>

namespace korvel::hid_manager_test {
namespace {

using namespace korvel::testing;

// Fields in order: vendor, product, primary usage page, primary usage, transport and device usage
// pair, as the dictionary test below shows for bluetoothMatch; nullopt leaves a field unmatched.
const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
// No product is set, so any product from this vendor with these usages and transport matches.
const HIDManager::DeviceMatch bluetoothMatch{0x046D, std::nullopt,           1,
                                             2,      "Bluetooth Low Energy", HIDUsagePair{0xFF43, 0x0202}};

std::string describe(const HIDConnectionEvent& event) {
    switch (event.kind) {
    case HIDConnectionEvent::Kind::deviceConnected:
        // Product ids print as four upper-case hex digits, so 0xC52B gives "C52B"; a device
        // without a name shows "?".
        return fmt::format("connected {:04X} {}", event.productID, event.name.value_or("?"));
    case HIDConnectionEvent::Kind::consumerBarrier: return "barrier";
    case HIDConnectionEvent::Kind::deviceDisconnected: return "disconnected";
    }
    // Reached only for a kind value outside the three cases.
    return "?";
}

// Keeps what the subscriber read, acknowledging barriers as the runtime does.
asio::awaitable<void> consume(AsyncStream<HIDConnectionEvent> stream, std::vector<std::string>& seen,
                              std::vector<HIDDeviceRef>& devices, bool& ended) {
    // The loop ends when the stream closes, and only then is `ended` set.
    while (auto event = co_await stream.next()) {
        seen.push_back(describe(*event));
        if (event->device) devices.push_back(*event->device);
        // Acknowledging a barrier is what lets the barrier wait finish with true, as the replay
        // test expects.
        if (event->acknowledge) event->acknowledge();
    }
    ended = true;
}

asio::awaitable<void> barrier(std::shared_ptr<HIDManager> manager, std::vector<std::string>& seen,
                              std::optional<bool>& result) {
    // The outcome of the wait, acknowledged or not, is recorded in `seen`, so its place after the
    // events shows its order.
    const bool acknowledged = co_await manager->waitForConsumerBarrier();
    seen.push_back(acknowledged ? "barrier acknowledged" : "barrier not acknowledged");
    result = acknowledged;
}

struct ManagerFixture {
    sim::SimulatedHIDBus bus;
    SimulatedHIDSystem system{bus};
    std::shared_ptr<VirtualClock> sharedClock = std::make_shared<VirtualClock>();
    VirtualClock& clock = *sharedClock;
    asio::io_context io;
    std::shared_ptr<HIDManager> manager = std::make_shared<HIDManager>(system, sharedClock);

    // Paired into slot 2 by the constructor, so requests with device index 2 reach this mouse
    // through the receiver.
    std::shared_ptr<sim::SimulatedMouse> slotMouse = sim::SimulatedMouse::makeDefault();
    std::shared_ptr<sim::SimulatedReceiver> receiver =
        sim::SimulatedReceiver::make(clock, sim::SimulatedReceiver::Family::unifying);
    std::shared_ptr<sim::SimulatedBluetoothMouse> bluetooth =
        sim::SimulatedBluetoothMouse::make(clock, sim::SimulatedMouse::makeDefault());

    std::vector<std::string> seen;
    std::vector<HIDDeviceRef> devices;
    bool ended = false;

    ManagerFixture() { receiver->pair(2, slotMouse); }
    ~ManagerFixture() { manager->stop(); }

    // Waits until everything the HID thread was given so far has run there, and what that work
    // posted there in turn (a reply delivered after its write), a few hops deep.
    void syncHIDThread() {
        // Each post runs after what is already queued on the run loop, so eight hops also let work
        // posted by that work, such as a reply after its write, run first.
        auto thread = manager->hidThread();
        ASSERT_TRUE(thread);
        auto& context = thread->runLoop()->context();
        std::promise<void> done;
        std::function<void(int)> hop = [&](int left) {
            if (left == 0) return done.set_value();
            asio::post(context, [&hop, left] { hop(left - 1); });
        };
        hop(8);
        // Waits up to 10 s of real time, not virtual time; a failing ASSERT returns only from this
        // helper.
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }

    // Runs the HID thread's work and the test's executor in turns until `done` holds or neither
    // has anything left to do.
    template <typename Done>
    void runUntil(Done done) {
        // `ran` starts at 1 to enter the loop. The loop stops when a poll runs nothing after the
        // HID thread was synced, and the clock is never moved, so time-outs never fire here.
        for (std::size_t ran = 1; !done() && ran > 0;) {
            if (manager->hidThread()) syncHIDThread();
            io.restart();
            ran = io.poll();
        }
        ASSERT_TRUE(done());
    }

    void subscribe(bool replay) {
        spawnTask(io.get_executor(), consume(manager->connectionEvents(replay), seen, devices, ended));
        io.restart();
        // One poll starts the consumer, so the subscription is in place before the test goes on.
        io.poll();
    }

    std::string send(const std::shared_ptr<HIDDeviceHandle>& handle, HIDReport request) {
        SendOutcome outcome;
        spawnTask(io.get_executor(), HandleFixture::record(handle->sendReport(std::move(request)), outcome));
        runUntil([&] { return outcome.done(); });
        return outcome.text;
    }
};

TEST(HIDManagerTest, HeldEventsAreReplayedInOrderAndABarrierFollowsThem) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.manager->start({unifyingMatch, bluetoothMatch});
    // No one has subscribed yet, so the manager holds the arrival instead of sending it out.
    f.syncHIDThread(); // the receiver's arrival is now held

    f.subscribe(true);
    f.bus.plug(f.bluetooth);
    f.syncHIDThread(); // its arrival is emitted before the barrier
    std::optional<bool> acknowledged;
    spawnTask(f.io.get_executor(), barrier(f.manager, f.seen, acknowledged));
    // Expected order: the held receiver arrival, then the Bluetooth arrival, then the barrier
    // event, then the wait's acknowledged result.
    f.runUntil([&] { return acknowledged.has_value(); });

    EXPECT_EQ(f.seen, (std::vector<std::string>{"connected C52B Logitech USB Receiver", "connected B034 MX Master 3S",
                                                "barrier", "barrier acknowledged"}));
    EXPECT_TRUE(f.manager->hasConnectionEventSubscriber());
}

TEST(HIDManagerTest, SubscriptionWithoutReplayDropsHeldEventsAndReplacesTheEarlierOne) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.manager->start({unifyingMatch, bluetoothMatch});
    f.syncHIDThread();

    std::vector<std::string> firstSeen;
    std::vector<HIDDeviceRef> firstDevices;
    bool firstEnded = false;
    auto first = spawnTask(f.io.get_executor(),
                           consume(f.manager->connectionEvents(false), firstSeen, firstDevices, firstEnded));
    // The second subscription, without replay, replaces the first and drops the held receiver
    // arrival, so neither subscriber ever sees it.
    f.subscribe(false);
    f.runUntil([&] { return firstEnded; }); // the replaced stream ends; its end leaves the second installed
    EXPECT_TRUE(f.manager->hasConnectionEventSubscriber());

    f.bus.plug(f.bluetooth);
    f.syncHIDThread(); // its arrival is emitted before the barrier
    std::optional<bool> acknowledged;
    spawnTask(f.io.get_executor(), barrier(f.manager, f.seen, acknowledged));
    f.runUntil([&] { return acknowledged.has_value(); });
    EXPECT_TRUE(firstSeen.empty());
    EXPECT_EQ(f.seen, (std::vector<std::string>{"connected B034 MX Master 3S", "barrier", "barrier acknowledged"}));
}

TEST(HIDManagerTest, BarrierWithoutSubscriberIsFalseAtOnce) {
    ManagerFixture f;
    f.manager->start({unifyingMatch});
    std::optional<bool> acknowledged;
    spawnTask(f.io.get_executor(), barrier(f.manager, f.seen, acknowledged));
    // With no subscriber the wait resolves without suspending, so one poll is enough.
    f.io.poll();
    EXPECT_EQ(acknowledged, false);
}

TEST(HIDManagerTest, RequestsReachSimulatedDevicesThroughLeases) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.bus.plug(f.bluetooth);
    f.manager->start({unifyingMatch, bluetoothMatch});
    // The indices below take the receiver as entry 0 and the Bluetooth mouse as entry 1.
    const auto current = f.manager->currentDevices();
    ASSERT_EQ(current.size(), 2u);

    auto receiver = f.manager->openDevice(current[0].device);
    // ROOT GetFeature(0x0001) to the mouse in slot 2: index 1, type 0, version.
    HIDReport getFeatureSet = {0x11, 0x02, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Each handle gives its requests software ids from 2 on, which the devices echo.
    const auto reply = f.send(receiver, getFeatureSet);
    // Twenty-four characters cover "reply " and the first six bytes at three characters each; byte
    // 3 is 02, the handle's first software id.
    EXPECT_EQ(reply.substr(0, 24), "reply 11 02 00 02 01 00 ");

    // The same to empty slot 3: the receiver's short error, taken by the real matcher.
    getFeatureSet[1] = 0x03;
    // The short error reply is compared whole.
    EXPECT_EQ(f.send(receiver, getFeatureSet), "reply 10 03 8F 00 03 08 00");

    // Another client's reply to the same function comes first: its software id gives it away.
    f.slotMouse->scriptNextReply({.interleaveOtherSoftwareID = true});
    getFeatureSet[1] = 0x02;
    // The third request on this handle carries software id 04, after 02 and 03, and the
    // interleaved reply with another id is not taken for it.
    EXPECT_EQ(f.send(receiver, getFeatureSet).substr(0, 24), "reply 11 02 00 04 01 00 ");

    auto bluetooth = f.manager->openDevice(current[1].device);
    getFeatureSet[1] = 0xFF;
    // A new handle starts again at software id 02.
    EXPECT_EQ(f.send(bluetooth, getFeatureSet).substr(0, 24), "reply 11 FF 00 02 01 00 ");
}

TEST(HIDManagerTest, UnplugFailsTheWaitingRequestWithClosed) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.manager->start({unifyingMatch});
    f.subscribe(true);
    // Waits for the connected event, which carries the device reference to open.
    f.runUntil([&] { return f.devices.size() == 1; });
    auto lease = f.manager->openDevice(f.devices[0]);

    f.slotMouse->setSilent(true);
    SendOutcome outcome;
    HIDReport ping = {0x11, 0x02, 0x00, 0x11, 0x00, 0x00, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    spawnTask(f.io.get_executor(), HandleFixture::record(lease->sendReport(ping), outcome));
    f.io.restart();
    f.io.poll();
    // The poll started the send, and the sync lets the write reach the mouse, so the request is
    // pending before the unplug.
    f.syncHIDThread(); // the silent mouse has the request
    f.bus.unplug(f.receiver);
    f.runUntil([&] { return outcome.done(); });
    EXPECT_EQ(outcome.text, closedText());
    // Two events: the earlier connection, then the disconnection.
    f.runUntil([&] { return f.seen.size() == 2; });
    EXPECT_EQ(f.seen.back(), "disconnected");
}

TEST(HIDManagerTest, RestartStartsANewGenerationAndStopEndsTheStream) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.manager->start({unifyingMatch});
    f.syncHIDThread();
    // The new generation drops the old one's held arrival and matches the receiver again, so
    // replay reports it only once.
    f.manager->restart({unifyingMatch, bluetoothMatch}); // the held arrival of the old generation is dropped
    f.syncHIDThread();
    f.subscribe(true);
    f.bus.plug(f.bluetooth);
    f.runUntil([&] { return f.seen.size() == 2; });
    EXPECT_EQ(f.seen, (std::vector<std::string>{"connected C52B Logitech USB Receiver", "connected B034 MX Master 3S"}))
        << "the new generation matched the receiver again, once";

    f.manager->stop();
    f.runUntil([&] { return f.ended; });
    // Stopping ends the subscriber's stream and clears both the device list and the subscriber.
    EXPECT_TRUE(f.manager->currentDevices().empty());
    EXPECT_FALSE(f.manager->hasConnectionEventSubscriber());
}

// A device whose open stays blocked until the test lets it go, as a wedged node's would.
class GatedDevice final : public HIDSystemDevice {
public:
    // Forwards every call to the wrapped device, except that each open waits for one release of
    // `proceed`.
    explicit GatedDevice(std::shared_ptr<HIDSystemDevice> inner) : inner_(std::move(inner)) {}

    std::binary_semaphore entered{0}, proceed{0};

    std::optional<HIDPropertyValue> property(std::string_view key) const override { return inner_->property(key); }
    IOResult open() override {
        entered.release();
        proceed.acquire();
        return inner_->open();
    }
    IOReturn close() override { return inner_->close(); }
    IOResult setOutputReport(std::span<const uint8_t> report) override { return inner_->setOutputReport(report); }
    void registerInputReportCallback(std::size_t size, InputReportCallback callback) override {
        inner_->registerInputReportCallback(size, std::move(callback));
    }
    void schedule(HIDRunLoop& loop) override { inner_->schedule(loop); }
    void unschedule(HIDRunLoop& loop) override { inner_->unschedule(loop); }

private:
    const std::shared_ptr<HIDSystemDevice> inner_;
};

TEST(HIDManagerTest, StopDuringAnOpenDoesNotWaitForItAndTheOpenEndsClosed) {
    ManagerFixture f;
    f.bus.plug(f.receiver);
    f.manager->start({unifyingMatch});
    const auto current = f.manager->currentDevices();
    ASSERT_EQ(current.size(), 1u);
    // The wrapper shares the matched device's underlying system device, so the open goes to the
    // real simulated receiver.
    auto gated = std::make_shared<GatedDevice>(current[0].device.underlying());

    std::shared_ptr<HIDDeviceHandle> lease;
    std::thread opener([&] { lease = f.manager->openDevice(HIDDeviceRef(gated)); });
    // From here on, the opener thread is blocked inside the device's open.
    gated->entered.acquire();
    f.manager->stop(); // returns while the open is still inside the device
    gated->proceed.release();
    opener.join();

    HIDReport ping = {0x11, 0x02, 0x00, 0x11, 0x00, 0x00, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The open finishes after the stop, so the handle it returns is already closed.
    EXPECT_EQ(f.send(lease, ping), closedText());
    EXPECT_TRUE(f.manager->currentDevices().empty());
}

// Keeps the system managers it makes, so a test can see how matching was set.
class RecordingSystem final : public HIDSystemProviding {
public:
    explicit RecordingSystem(sim::SimulatedHIDBus& bus) : inner_(bus) {}
    // Keeps each system manager that is created, so a test can read the matching form that the
    // manager set on it.
    std::shared_ptr<HIDSystemManager> createManager() override {
        auto manager = inner_.createManager();
        created.push_back(std::static_pointer_cast<SimulatedHIDSystemManager>(manager));
        return manager;
    }
    std::vector<std::shared_ptr<SimulatedHIDSystemManager>> created;

private:
    SimulatedHIDSystem inner_;
};

TEST(HIDManagerTest, OneMatchIsSetAsOneDictionaryOthersAsAList) {
    using Form = SimulatedHIDSystemManager::MatchingForm;
    const struct {
        const char* name;
        std::vector<HIDManager::DeviceMatch> matching;
        Form form;
    } cases[] = {
        {"one", {unifyingMatch}, Form::single},
        {"two", {unifyingMatch, bluetoothMatch}, Form::multiple},
        {"none", {}, Form::multiple},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedHIDBus bus;
        RecordingSystem system(bus);
        auto manager = std::make_shared<HIDManager>(system, std::make_shared<VirtualClock>());
        manager->start(c.matching);
        ASSERT_EQ(system.created.size(), 1u);
        // One match is set as a single dictionary; both two matches and no match are set as a
        // list.
        EXPECT_EQ(system.created[0]->matchingForm(), c.form);
        manager->stop();
    }
    // Only fields that are set become keys: bluetoothMatch leaves the product unset, so no product
    // key appears.
    EXPECT_EQ(HIDManager::makeMatchingDictionary(bluetoothMatch),
              (HIDMatchingDictionary{{"VendorID", int64_t{0x046D}},
                                     {"PrimaryUsagePage", int64_t{1}},
                                     {"PrimaryUsage", int64_t{2}},
                                     {"Transport", std::string("Bluetooth Low Energy")},
                                     {"DeviceUsagePage", int64_t{0xFF43}},
                                     {"DeviceUsage", int64_t{0x0202}}}));
}

TEST(HIDManagerTest, DeviceMatchComparesWhatItSets) {
    const HIDDeviceProperties mouse{
        0x046D, 0xB034, "Bluetooth Low Energy", HIDUsagePair{1, 2}, {{1, 2}, {0xFF43, 0x0202}}};
    HIDDeviceProperties noPrimary = mouse;
    noPrimary.primaryUsage.reset();
    HIDDeviceProperties noPairs = mouse;
    noPairs.usagePairs.clear();
    HIDDeviceProperties usb = mouse;
    usb.transport = "USB";
    // Matches with no transport set, so a device on any transport passes if the rest agrees.
    const HIDManager::DeviceMatch anyLogitechMouse{0x046D, std::nullopt, 1, 2, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        HIDManager::DeviceMatch match;
        HIDDeviceProperties properties;
        bool expected;
    } cases[] = {
        {"Bluetooth mouse", bluetoothMatch, mouse, true},     {"no primary usage", anyLogitechMouse, noPrimary, false},
        {"no usage pairs", bluetoothMatch, noPairs, false},   {"other transport", bluetoothMatch, usb, false},
        {"transport not asked", anyLogitechMouse, usb, true}, {"other product", unifyingMatch, mouse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A field the match sets but the properties lack fails the match; a field the match leaves
        // unset is not compared.
        EXPECT_EQ(c.match.matches(c.properties), c.expected);
    }
}

} // namespace
} // namespace korvel::hid_manager_test

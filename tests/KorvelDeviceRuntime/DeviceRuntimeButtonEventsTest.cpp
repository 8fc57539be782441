// Diverted-button events: the report filter, the press/release comparison, the task that turns a
// target's notifications into events, and the subscriber streams, over a scripted handle and over
// a simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace korvel {

// Lets gtest print an event in a failed comparison as, for example, "press 83" for control 0x53,
// since controlId is printed as a decimal integer.
void PrintTo(const ButtonControlEvent& event, std::ostream* out) {
    *out << (event.isPressed ? "press " : "release ") << event.controlId;
}

} // namespace korvel

namespace korvel::device_runtime_button_events_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Ids = std::vector<int64_t>;
using Events = std::vector<ButtonControlEvent>;
using testing::ScriptedHIDDeviceHandle;

// The feature index the scripted target reports for 0x1B04. The parser and the task are given the
// same index, so reports built with it count as diverted-button notifications.
constexpr uint8_t controlsIndex = 9;

ButtonControlEvent press(int64_t id) { return {id, true}; }
ButtonControlEvent release(int64_t id) { return {id, false}; }

// A 0x1B04 diverted-buttons notification of the directly attached mouse: up to four ids.
HIDReport diverted(std::vector<uint16_t> ids, uint8_t deviceIndex = 0xFF, uint8_t featureIndex = controlsIndex) {
    // This builds a 20-byte long report. Byte 0 is 0x11, byte 1 is the device index (0xFF for a
    // directly attached mouse), and byte 2 is the feature index. Byte 3 stays 0, and the cases
    // below show that a nonzero value there (0x01 or 0x10) is rejected. Ids start at byte 4,
    // big-endian, two bytes per slot, so 0x1A2B becomes 0x1A at byte 4 and 0x2B at byte 5.
    HIDReport report(20, 0);
    report[0] = 0x11;
    report[1] = deviceIndex;
    report[2] = featureIndex;
    // Ids beyond four would land past byte 11, which the parser cases show it ignores.
    for (std::size_t slot = 0; slot < ids.size(); ++slot) {
        report[4 + 2 * slot] = static_cast<uint8_t>(ids[slot] >> 8);
        report[5 + 2 * slot] = static_cast<uint8_t>(ids[slot]);
    }
    return report;
}

// Takes the report by value, so each case changes its own copy.
HIDReport withByte(HIDReport report, std::size_t at, uint8_t value) {
    report[at] = value;
    return report;
}

// Shrinking or growing to length; growing fills with zeros.
HIDReport truncated(HIDReport report, std::size_t length) {
    report.resize(length);
    return report;
}

// Zero ids are skipped, not reported (slots 2 and 4 only). Reports shorter than 12 bytes are
// rejected.
TEST(ButtonEventReportsTest, AcceptsOnlyDivertedButtonNotificationsOfTheTarget) {
    const struct {
        const char* name;
        HIDReport report;
        std::optional<Ids> expected;
    } cases[] = {
        {"two ids, big-endian", diverted({0x0052, 0x00C3}), Ids{0x52, 0xC3}},
        {"high bytes count", diverted({0x1A2B}), Ids{0x1A2B}},
        {"slots 2 and 4 only, in slot order", diverted({0, 0x56, 0, 0x53}), Ids{0x56, 0x53}},
        {"all four slots empty: every control up", diverted({}), Ids{}},
        {"the same id twice", diverted({0x52, 0x52}), Ids{0x52, 0x52}},
        {"exactly 12 bytes", truncated(diverted({0x52}), 12), Ids{0x52}},
        {"bytes from 12 on ignored", withByte(diverted({0x52}), 12, 0x77), Ids{0x52}},
        {"11 bytes", truncated(diverted({0x52}), 11), std::nullopt},
        {"short report id", withByte(diverted({0x52}), 0, 0x10), std::nullopt},
        {"another device index", diverted({0x52}, 0x02), std::nullopt},
        {"another feature's index", diverted({0x52}, 0xFF, controlsIndex + 1), std::nullopt},
        {"a reply to software id 1", withByte(diverted({0x52}), 3, 0x01), std::nullopt},
        {"another function", withByte(diverted({0x52}), 3, 0x10), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xFF is the device index the parser expects, matching the default in diverted().
        EXPECT_EQ(DeviceRuntime::parseDivertedButtonsReport(c.report, 0xFF, controlsIndex), c.expected);
    }
}

// Link reports as a receiver (0x41 of any slot) and the target at slot 2 (0x1D4B at index 10) send them.
TEST(ButtonEventReportsTest, ReadsConnectionNotificationsAndReconfigurationRequests) {
    using Link = DeviceRuntime::DeviceLinkReport;
    using Kind = Link::Kind;
    // The route fields are target device index 0x02, the controls index, 0x0A as the index of
    // 0x1D4B, and isReceiver. The Bluetooth copy differs only in isReceiver.
    const DeviceRuntime::DeviceReportRoute receiverRoute{0x02, controlsIndex, 0x0A, true};
    auto bluetoothRoute = receiverRoute;
    bluetoothRoute.isReceiver = false;
    // A long report to device 2 at index 0x0A with byte 3 zero. The cases show that setting byte 5
    // to 0 makes it no longer a request, and that a nonzero byte 3 or another device index is
    // rejected too.
    HIDReport request(20, 0);
    request[0] = 0x11;
    request[1] = 0x02;
    request[2] = 0x0A;
    request[4] = 0x01;
    request[5] = 0x01;
    request[6] = 0x01;
    const struct {
        const char* name;
        HIDReport report;
        DeviceRuntime::DeviceReportRoute route;
        std::optional<Link> expected;
    } cases[] = {
        {"Unifying link up, slot 2", {0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0}, receiverRoute, Link{2, Kind::linkUp}},
        {"Bolt link down, slot 3", {0x10, 0x03, 0x41, 0x10, 0x42, 0x34, 0xB0}, receiverRoute, Link{3, Kind::linkDown}},
        {"link up with other info bits",
         {0x10, 0x06, 0x41, 0x04, 0xB2, 0x34, 0xB0},
         receiverRoute,
         Link{6, Kind::linkUp}},
        {"slot 7", {0x10, 0x07, 0x41, 0x04, 0x02, 0x34, 0xB0}, receiverRoute, std::nullopt},
        {"the receiver's own index", {0x10, 0xFF, 0x41, 0x04, 0x02, 0x34, 0xB0}, receiverRoute, std::nullopt},
        {"a mouse's short report at index 0x41",
         {0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0},
         bluetoothRoute,
         std::nullopt},
        {"6 bytes", {0x10, 0x02, 0x41, 0x04, 0x02, 0x34}, receiverRoute, std::nullopt},
        {"reconfiguration request", request, receiverRoute, Link{2, Kind::reconfigurationRequest}},
        {"reconfiguration request over Bluetooth", request, bluetoothRoute, Link{2, Kind::reconfigurationRequest}},
        {"back without needing reconfiguration", withByte(request, 5, 0x00), receiverRoute, std::nullopt},
        {"another device's request", withByte(request, 1, 0x03), receiverRoute, std::nullopt},
        {"a reply to software id 1", withByte(request, 3, 0x01), receiverRoute, std::nullopt},
        {"a target without 0x1D4B", request, DeviceRuntime::DeviceReportRoute{0x02, controlsIndex, std::nullopt, true},
         std::nullopt},
        {"a diverted-buttons notification", diverted({0x52}, 0x02), receiverRoute, std::nullopt},
    };
    // In the link cases, byte 4 with bit 0x40 set (0x42) reads as link down, and without it (0x02,
    // 0xB2) as link up. Slot 7, index 0xFF, 6-byte reports and a non-receiver route are rejected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceRuntime::parseDeviceLinkReport(c.report, c.route), c.expected);
    }
}

// Releases come from the previous list in its order, and presses from the current list in its
// order. An id listed twice counts twice, so [] to [0x52, 0x52] gives two presses.
TEST(ButtonEventReportsTest, TransitionsReleaseFirstThenPressInListOrderWithoutDeduplication) {
    const struct {
        const char* name;
        Ids previous, current;
        Events expected;
    } cases[] = {
        {"first presses", {}, {0x52, 0x53}, {press(0x52), press(0x53)}},
        {"one of two released", {0x52, 0x53}, {0x53}, {release(0x52)}},
        {"all released", {0x53}, {}, {release(0x53)}},
        {"reordered with one new", {0x52, 0x53}, {0x53, 0x56, 0x52}, {press(0x56)}},
        {"swap: release before press", {0x52}, {0x56}, {release(0x52), press(0x56)}},
        {"releases in previous order, presses in current order",
         {0x52, 0x53},
         {0x57, 0x56},
         {release(0x52), release(0x53), press(0x57), press(0x56)}},
        {"listed twice: two presses", {}, {0x52, 0x52}, {press(0x52), press(0x52)}},
        {"listed twice before: two releases", {0x52, 0x52}, {}, {release(0x52), release(0x52)}},
        {"unchanged", {0x52}, {0x52}, {}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceRuntime::buttonEventsForTransition(c.previous, c.current), c.expected);
    }
}

// What one subscriber has read so far, and whether its stream ended.
struct Received {
    Events events;
    bool ended = false;
};

// next() yields an empty optional once the stream ends, which is the only way out of the loop.
asio::awaitable<void> readAll(AsyncStream<ButtonControlEvent> stream, std::shared_ptr<Received> into) {
    for (;;) {
        auto event = co_await stream.next();
        if (!event) break;
        into->events.push_back(*event);
    }
    into->ended = true;
    co_return;
}

// A Bluetooth mouse adopted directly with its controls feature; its reports come from the test.
class ButtonEventTaskTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    // Declared after h, so the harness is constructed first and the runtime can be made from it.
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<ScriptedHIDDeviceHandle> device = std::make_shared<ScriptedHIDDeviceHandle>();

    // Adopts the scripted handle as a direct target whose controls feature sits at controlsIndex.
    // startTask() reads this handle back through the peer.
    void SetUp() override { testing::adoptDirectTarget(runtime, device, {{0x1B04, controlsIndex}}); }
    void TearDown() override {
        // stopMonitoring() ends every subscriber stream, and the drain lets the readers run to
        // their end before the harness is destroyed.
        h.run(runtime.stopMonitoring());
        h.drain();
    }

    // As the adoption commit does.
    void startTask(std::map<uint16_t, uint8_t> features = {{0x1B04, controlsIndex}}) {
        // 0xFF is the device index of a directly attached target. Passing a map without 0x1B04
        // stops the task instead, as the last task test shows.
        runtime.startButtonEventTask(Peer::deviceHandle(runtime), 0xFF, features);
        h.drain();
    }
    std::shared_ptr<Received> subscribe() {
        auto received = std::make_shared<Received>();
        // h.run() yields the stream at once. The drain starts the reader so it is waiting before
        // any report is sent.
        spawnTask(h.platform.io.get_executor(), readAll(h.run(runtime.buttonControlEvents()), received));
        h.drain();
        return received;
    }
    void send(const HIDReport& report) {
        // The report reaches the task only when the io_context runs, so each send ends with a
        // drain.
        device->pushInputReport(report);
        h.drain();
    }
};

TEST_F(ButtonEventTaskTest, NotificationsBecomeEventsAndOtherReportsLeaveThePreviousList) {
    startTask();
    const auto received = subscribe();
    auto replyToUs = diverted({0x56});
    replyToUs[3] = 0x01;

    send(diverted({0x52, 0x53}));
    send(diverted({0x56}, 0x01));       // another device index
    send(replyToUs);                    // a reply, not a notification
    send(diverted({0x56}, 0xFF, 0x02)); // another feature
    send(truncated(diverted({0x56}), 11));
    // A short (0x10) report with the right device and feature index is also ignored.
    send({0x10, 0xFF, controlsIndex, 0x00, 0x00, 0x56, 0x00});
    // The ignored reports did not replace the list, so [0x52, 0x53] to [0x53] gives only
    // release(0x52).
    send(diverted({0x53})); // compared with [0x52, 0x53]
    send(diverted({}));

    EXPECT_EQ(received->events, (Events{press(0x52), press(0x53), release(0x52), release(0x53)}));
    // The task only listens and never writes to the device.
    EXPECT_EQ(device->requests().size(), 0u) << "no device request";
}

TEST_F(ButtonEventTaskTest, ASlowSubscriberGetsTheNewest64InOrderAndEachSubscriberEveryEvent) {
    startTask();
    // Taken before any report but read only after all 70 events, so it holds what a lagging
    // subscriber keeps.
    auto slow = h.run(runtime.buttonControlEvents());
    const auto reading = subscribe();

    // 35 notifications of one control each, then all up: 1 + 2 × 34 + 1 = 70 events.
    Events produced;
    for (int64_t n = 0; n < 35; ++n) {
        const auto id = static_cast<uint16_t>(0x100 + n);
        send(diverted({id}));
        // After the first, each notification releases the previous id and presses the new one,
        // giving two events.
        if (n > 0) produced.push_back(release(id - 1));
        produced.push_back(press(id));
    }
    send(diverted({}));
    produced.push_back(release(0x100 + 34));
    ASSERT_EQ(produced.size(), 70u);
    EXPECT_EQ(reading->events, produced);

    const auto late = std::make_shared<Received>();
    spawnTask(h.platform.io.get_executor(), readAll(std::move(slow), late));
    h.drain();
    // 70 − 64 = 6 oldest events are dropped (press and release of 0x100, 0x101 and 0x102), so the
    // late reader starts at press(0x103).
    EXPECT_EQ(late->events, Events(produced.end() - 64, produced.end()));
}

TEST_F(ButtonEventTaskTest, EndingOneSubscriberDropsOnlyItsEntryAndStopEndsTheRest) {
    startTask();
    const auto first = subscribe();
    const auto second = subscribe();
    {
        // Destroying this stream at the end of the block does not remove its entry at once. The
        // count drops to 2 only after the drain.
        auto dropped = h.run(runtime.buttonControlEvents());
        EXPECT_EQ(Peer::buttonEventSubscriberCount(runtime), 3u);
    }
    h.drain();
    EXPECT_EQ(Peer::buttonEventSubscriberCount(runtime), 2u);

    send(diverted({0x52}));
    EXPECT_EQ(first->events, (Events{press(0x52)}));
    EXPECT_EQ(second->events, (Events{press(0x52)}));

    h.run(runtime.stopMonitoring());
    h.drain();
    EXPECT_TRUE(first->ended);
    EXPECT_TRUE(second->ended);
    // The stop clears every subscriber entry and drops the task.
    EXPECT_EQ(Peer::buttonEventSubscriberCount(runtime), 0u);
    EXPECT_FALSE(Peer::buttonEventTask(runtime));

    // A stream taken after the stop hears nothing until a task runs again.
    const auto afterStop = subscribe();
    // This stream has an entry but no task is reading the device, so the report is lost.
    send(diverted({}));
    EXPECT_TRUE(afterStop->events.empty());
    auto fresh = std::make_shared<ScriptedHIDDeviceHandle>();
    // startTask() takes the handle from the runtime's adopted target, so a new target must be
    // adopted before the task can run again.
    testing::adoptDirectTarget(runtime, fresh, {{0x1B04, controlsIndex}});
    device = fresh;
    startTask();
    send(diverted({0x53}));
    EXPECT_EQ(afterStop->events, (Events{press(0x53)}));
}

TEST_F(ButtonEventTaskTest, ARestartForgetsHeldControlsAndACacheWithoutControlsStopsTheTask) {
    startTask();
    const auto received = subscribe();
    send(diverted({0x52}));

    startTask();
    send(diverted({0x52}));
    // The restarted task starts from an empty previous list, so 0x52 is pressed again with no
    // release in between.
    EXPECT_EQ(received->events, (Events{press(0x52), press(0x52)})) << "no release for the restart, a new press";

    // A feature map without 0x1B04 cancels the running task and starts none.
    startTask({{0x2201, 3}});
    EXPECT_FALSE(Peer::buttonEventTask(runtime));
    send(diverted({}));
    EXPECT_EQ(received->events.size(), 2u) << "the cancelled task reads nothing more";
    // Only stopMonitoring() ends the streams, as the earlier test shows.
    EXPECT_FALSE(received->ended) << "subscribers outlive the task";

    startTask({});
    EXPECT_FALSE(Peer::buttonEventTask(runtime));
}

// On the program's thread pool a report's resumption enters the runtime's queue at once, so it can
// be queued before the cancel of the task that awaits it; a runtime on a strand of a strand queues
// it the same way on the test's one thread. The report is dropped all the same.
TEST(ButtonEventStreamTest, AReportQueuedBeforeTheCancelIsNotBroadcast) {
    const struct {
        const char* name;
        std::function<void(DeviceRuntime&)> cancel;
    } cases[] = {
        {"cancelled", [](DeviceRuntime& runtime) { runtime.cancelButtonEventTask(); }},
        {"replaced by a task without controls",
         [](DeviceRuntime& runtime) {
             runtime.startButtonEventTask(Peer::deviceHandle(runtime), 0xFF, {{0x2201, 3}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RuntimeHarness h;
        auto& runtime =
            h.make(nullptr, std::nullopt, asio::any_io_executor(asio::make_strand(h.platform.io.get_executor())));
        auto device = std::make_shared<ScriptedHIDDeviceHandle>();
        testing::adoptDirectTarget(runtime, device, {{0x1B04, controlsIndex}});
        runtime.startButtonEventTask(Peer::deviceHandle(runtime), 0xFF, {{0x1B04, controlsIndex}});
        const auto received = std::make_shared<Received>();
        spawnTask(h.platform.io.get_executor(), readAll(h.run(runtime.buttonControlEvents()), received));
        h.drain();

        // No drain runs between the report and the cancel, so the report's handling is already
        // queued when the task is cancelled.
        device->pushInputReport(diverted({0x52}));
        c.cancel(runtime);
        h.drain();
        EXPECT_EQ(received->events, Events{});

        h.run(runtime.stopMonitoring());
        h.drain();
    }
}

TEST(ButtonEventStreamTest, NeitherTheTaskNorAStreamKeepsTheRuntimeAlive) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    auto device = std::make_shared<ScriptedHIDDeviceHandle>();
    testing::adoptDirectTarget(runtime, device, {{0x1B04, controlsIndex}});
    runtime.startButtonEventTask(Peer::deviceHandle(runtime), 0xFF, {{0x1B04, controlsIndex}});
    auto stream = h.run(runtime.buttonControlEvents());
    h.drain();
    const std::weak_ptr<DeviceRuntime> weak = h.runtime;

    // Drops the harness's reference. The runtime expiring here shows that the running task and the
    // open stream hold it only weakly, if at all.
    h.runtime.reset();
    h.drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(h.run(stream.next()), std::nullopt) << "its sending end went with the runtime";
    device->pushInputReport(diverted({0x52})); // the task finds the runtime gone and ends
    h.drain();
    EXPECT_TRUE(weak.expired());
}

// A default simulated mouse in slot 2 of a Unifying receiver, its back button diverted.
TEST(ButtonEventEndToEndTest, ADivertedPressOfASimulatedMouseReachesTheSubscriber) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    const auto receiver = testing::adoptInUnifyingSlot2(h, runtime, mouse);
    // State is copied, changed and written back, so only control 0x53 becomes diverted.
    auto state = mouse->state();
    ASSERT_TRUE(state.controls.contains(0x53));
    state.controls[0x53].diverted = true;
    mouse->setState(state);
    // The index comes from the simulated mouse's own profile, so the task matches the reports the
    // mouse really sends.
    const auto features = std::map<uint16_t, uint8_t>{{0x1B04, *mouse->profile().featureIndex(0x1B04)}};
    // Device index 2 is the receiver slot the mouse was adopted in.
    runtime.startButtonEventTask(Peer::deviceHandle(runtime), 2, features);
    const auto received = std::make_shared<Received>();
    spawnTask(h.platform.io.get_executor(), readAll(h.run(runtime.buttonControlEvents()), received));
    // Reports cross the HID thread before reaching the io_context, so each round syncs that thread
    // and then drains.
    const auto settle = [&h] {
        for (int turn = 0; turn < 3; ++turn) {
            h.platform.syncHIDThread();
            h.drain();
        }
    };
    settle();

    // pressControls() returns false when no report was sent.
    EXPECT_FALSE(mouse->pressControls({0x52})) << "a control that is not diverted sends nothing";
    // Of the two controls pressed, only the diverted 0x53 appears in the report.
    ASSERT_TRUE(mouse->pressControls({0x52, 0x53}));
    settle();
    ASSERT_TRUE(mouse->releaseControls());
    settle();

    EXPECT_EQ(received->events, (Events{press(0x53), release(0x53)}));
    h.run(runtime.stopMonitoring());
    h.drain();
    // stopMonitoring() ends the stream for an end-to-end subscriber too.
    EXPECT_TRUE(received->ended);
}

} // namespace
} // namespace korvel::device_runtime_button_events_test

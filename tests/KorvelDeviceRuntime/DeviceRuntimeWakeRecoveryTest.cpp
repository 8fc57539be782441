// Recovery after system wake over the simulated bus through the real HID manager: the events and
// their log lines, the re-offer order, the adopted target, cancellation, the consumer barrier, a
// failed restart, and a DPI write caught by the reset.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/CancellationError.h"
#include "hid/HIDThreadError.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::device_runtime_wake_recovery_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Event = WakeRecoveryLifecycleEvent;
using testing::MonitoringHarness;

const auto anyDeadline = [] { return true; };
constexpr const char* wakeCategory = "DeviceRuntime.WakeRecovery";

Event eventOf(Event::Kind kind, int64_t generation) {
    Event event;
    event.kind = kind;
    event.capturedAt = testing::RuntimeHarness::wallNow;
    event.generation = generation;
    return event;
}

std::vector<Event> wakeEvents(MonitoringHarness& h) { return h.run(h.rt().telemetrySnapshot()).wakeRecoveryEvents; }

// The product ids of the arrivals the runtime handled, in order, as its log shows them.
std::vector<std::string> handledArrivals(const CapturingLogSink& log) {
    const std::string prefix = "Device connected: PID=";
    std::vector<std::string> ids;
    for (const auto& line : log.linesOf("DeviceRuntime")) {
        if (line.message.starts_with(prefix)) ids.push_back(line.message.substr(prefix.size(), 6));
    }
    return ids;
}

// Reads the connection events and drops them: a barrier is never acknowledged.
asio::awaitable<void> dropEvents(AsyncStream<HIDConnectionEvent> events) {
    for (;;) {
        auto event = co_await events.next();
        if (!event) break;
    }
    co_return;
}

// Calls the wake one turn of the loop later, so that a cancellation of the task lands first.
asio::awaitable<WakeRecoveryResult> wakeAfterATurn(DeviceRuntime& runtime) {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    auto result = co_await runtime.recoverAfterSystemWake();
    co_return result;
}

template <typename Error>
bool failsWith(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

std::shared_ptr<sim::SimulatedMouse> bluetoothMouseWithoutDPI(uint16_t productID) {
    // Without adjustable DPI it scores below a receiver's mouse.
    auto profile = sim::SimulatedMouseProfile::makeDefault().withoutFeature(0x2201);
    profile.bluetoothProductID = productID;
    return std::make_shared<sim::SimulatedMouse>(profile);
}

TEST(DeviceRuntimeWakeRecoveryTest, EventTextHasThePresentPartsInTheirOrder) {
    auto startedInSlot2 = eventOf(Event::Kind::started, 7);
    startedInSlot2.previousTargetProductID = 0x4082;
    startedInSlot2.previousReceiverProductID = 0xC52B;
    startedInSlot2.previousSlot = 2;
    startedInSlot2.transportIdentityHash = "0123456789ABCDEF";

    auto completed = eventOf(Event::Kind::completed, 7);
    completed.elapsedMilliseconds = 1234;
    completed.matchedReceiverProductIDs = {0xC52B, 0xC548};
    completed.adoptedTargetProductID = 0x00AB;
    completed.adoptedSlot = 3;
    completed.telemetryQuality = "degraded";
    completed.matchedDeviceCount = 2;

    auto failed = eventOf(Event::Kind::failed, 8);
    failed.elapsedMilliseconds = 0;
    failed.previousSlot = 1;
    failed.stage = "hardHIDLifecycleReset";
    failed.errorClass = "HIDThreadError";
    failed.matchedDeviceCount = 0;

    auto oneReceiver = eventOf(Event::Kind::completed, 1);
    oneReceiver.matchedReceiverProductIDs = {0xC52B};

    const struct {
        const char* name;
        Event event;
        std::string text;
    } cases[] = {
        {"bare started event", eventOf(Event::Kind::started, 1), "wakeRecovery kind=started generation=1"},
        {"started in slot 2", startedInSlot2,
         "wakeRecovery kind=started generation=7 prevTarget=0x4082 prevReceiver=0xC52B prevSlot=2 "
         "transportHash=0123456789ABCDEF"},
        {"completed", completed,
         "wakeRecovery kind=completed generation=7 elapsedMs=1234 matchedReceivers=0xC52B+0xC548 "
         "adoptedTarget=0x00AB adoptedSlot=3 quality=degraded matchedCount=2"},
        {"failed", failed,
         "wakeRecovery kind=failed generation=8 elapsedMs=0 prevSlot=1 stage=hardHIDLifecycleReset "
         "error=HIDThreadError matchedCount=0"},
        {"one matched receiver", oneReceiver, "wakeRecovery kind=completed generation=1 matchedReceivers=0xC52B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceRuntime::wakeRecoveryEventText(c.event), c.text);
    }
}

TEST(DeviceRuntimeWakeRecoveryTest, IdentityHashIsNoneForAnEmptyIdentity) {
    EXPECT_EQ(DeviceRuntime::wakeTransportIdentityHash(std::nullopt), std::nullopt);
    EXPECT_EQ(DeviceRuntime::wakeTransportIdentityHash(std::string()), std::nullopt);
    const auto hash = DeviceRuntime::wakeTransportIdentityHash(std::string("serial-00000000000000B2"));
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 16u);
    EXPECT_EQ(hash->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(hash, DeviceRuntime::wakeTransportIdentityHash(std::string("serial-00000000000000B3")));
}

// Nothing connected and nothing present: the reset restarts the manager and completes; the events
// carry no previous target, no hash and an empty match, and each is logged as given. A target
// identity of no characters counts as none.
TEST(DeviceRuntimeWakeRecoveryTest, EmptyWakeCompletesWithEmptyEvents) {
    for (const auto& identity : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(identity ? "empty identity" : "no identity");
        CapturingLogSink log;
        MonitoringHarness h;
        Peer::target(h.rt()).activeTransportIdentity = identity;

        const auto result = h.platform.run(h.rt().recoverAfterSystemWake(), anyDeadline);

        EXPECT_EQ(result.generation, 1);
        EXPECT_TRUE(result.matchedReceiverProductIDs.empty());
        EXPECT_EQ(result.adoptedTargetProductID, std::nullopt);
        EXPECT_EQ(result.adoptedSlot, std::nullopt);
        EXPECT_EQ(result.transportIdentityHash, std::nullopt);
        EXPECT_EQ(result.telemetryQuality, std::optional<std::string>("unavailable"));

        const auto events = wakeEvents(h);
        ASSERT_EQ(events.size(), 2u);
        auto started = eventOf(Event::Kind::started, 1);
        EXPECT_EQ(events[0], started);
        auto completed = eventOf(Event::Kind::completed, 1);
        completed.elapsedMilliseconds = 0;
        completed.telemetryQuality = "unavailable";
        completed.matchedDeviceCount = 0;
        EXPECT_EQ(events[1], completed);
        EXPECT_EQ(WakeRecoveryResult::fromCompletedEvent(events[1]), result);

        const std::vector<LogLine> expected{
            {LogLevel::notice, "com.velkarin.korvel", wakeCategory, "wakeRecovery kind=started generation=1"},
            {LogLevel::notice, "com.velkarin.korvel", wakeCategory,
             "Starting hard HID lifecycle reset after system wake"},
            {LogLevel::notice, "com.velkarin.korvel", wakeCategory,
             "wakeRecovery kind=completed generation=1 elapsedMs=0 quality=unavailable matchedCount=0"},
        };
        EXPECT_EQ(log.linesOf(wakeCategory), expected);
        EXPECT_EQ(Peer::wakeRecoveryPreferredTransportIdentity(h.rt()), std::nullopt);
        EXPECT_EQ(Peer::mutationEpoch(h.rt()), Peer::discoveryGeneration(h.rt()));
        // The restarted manager matches again: a receiver plugged now is seen.
        h.plugReceiver(nullptr);
        EXPECT_EQ(h.platform.manager->currentDevices().size(), 1u);
    }
}

// The device the target was reached through is offered first whatever its product id; without it
// the lower product id goes first. The completed event describes the target adopted during the
// reset, and the preferred identity is gone afterwards.
TEST(DeviceRuntimeWakeRecoveryTest, OffersThePreviousTransportFirstThenByProductID) {
    const struct {
        const char* name;
        bool adoptedBeforeWake;
        std::vector<std::string> offerOrder;
    } cases[] = {
        {"no previous target", false, {"0xB023", "0xC548"}},
        {"previous target behind the Bolt receiver", true, {"0xC548", "0xB023"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink log;
        MonitoringHarness h;
        auto bolt = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::bolt, 0x14200000);
        bolt->pair(2, std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
        h.platform.bus.plug(bolt);
        h.plugBluetoothMouse(bluetoothMouseWithoutDPI(0xB023));

        std::optional<std::string> previousHash;
        if (c.adoptedBeforeWake) {
            h.startMonitoring();
            h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
            h.settle();
            ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC548));
            previousHash = DeviceRuntime::wakeTransportIdentityHash(Peer::target(h.rt()).activeTransportIdentity);
        }
        const auto previousTarget = Peer::target(h.rt()).productID;
        const auto sessionBefore = Peer::targetSessionGeneration(h.rt());
        log.clear();

        const auto result = h.platform.run(h.rt().recoverAfterSystemWake(), anyDeadline);

        const auto offered = handledArrivals(log);
        ASSERT_GE(offered.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 2), c.offerOrder);

        const auto& target = Peer::target(h.rt());
        ASSERT_TRUE(target.isConnected);
        EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC548));
        EXPECT_EQ(result.adoptedTargetProductID, target.productID);
        EXPECT_EQ(result.adoptedSlot, std::optional<uint8_t>(2));
        EXPECT_EQ(result.telemetryQuality, std::optional<std::string>("stable"));
        EXPECT_EQ(result.transportIdentityHash,
                  DeviceRuntime::wakeTransportIdentityHash(target.activeTransportIdentity));
        EXPECT_EQ(result.matchedReceiverProductIDs, std::vector<uint16_t>{0xC548});
        EXPECT_EQ(Peer::wakeRecoveryPreferredTransportIdentity(h.rt()), std::nullopt);

        const auto events = wakeEvents(h);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].previousTargetProductID, previousTarget);
        EXPECT_EQ(events[0].previousReceiverProductID,
                  c.adoptedBeforeWake ? std::optional<uint16_t>(0xC548) : std::nullopt);
        EXPECT_EQ(events[0].previousSlot, c.adoptedBeforeWake ? std::optional<uint8_t>(2) : std::nullopt);
        EXPECT_EQ(events[0].transportIdentityHash, previousHash);
        EXPECT_EQ(events[1].matchedDeviceCount, 1);
        // The wake ends the committed session; the adoption during the reset starts a new one.
        if (c.adoptedBeforeWake) {
            EXPECT_GT(Peer::targetSessionGeneration(h.rt()), sessionBefore);
        }
    }
}

// The manager's restart blocks for up to seconds: it runs on the blocking lane (here a loop the test
// turns by hand) while the runtime answers other calls, and the previous transport is still offered
// first, before the arrivals the restarted manager reports itself.
TEST(DeviceRuntimeWakeRecoveryTest, TheRestartLeavesTheRuntimeFreeAndKeepsTheOfferOrder) {
    CapturingLogSink log;
    asio::io_context lane;
    MonitoringHarness h(&lane);
    auto bolt = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::bolt, 0x14200000);
    bolt->pair(2, std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    h.platform.bus.plug(bolt);
    h.plugBluetoothMouse(bluetoothMouseWithoutDPI(0xB023));
    h.startMonitoring();
    h.drain();
    lane.poll();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC548));
    log.clear();

    auto wake = spawnTask(h.platform.io.get_executor(), h.rt().recoverAfterSystemWake());
    h.drain();
    EXPECT_FALSE(wake.isFinished());
    const auto during = wakeEvents(h);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].kind, Event::Kind::started);
    EXPECT_TRUE(handledArrivals(log).empty());

    lane.restart();
    lane.poll();
    h.runUntil([&] { return wake.isFinished(); });
    const auto result = h.run(wake.value());
    const auto offered = handledArrivals(log);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 2),
              (std::vector<std::string>{"0xC548", "0xB023"}));
    EXPECT_EQ(result.adoptedSlot, std::optional<uint8_t>(2));
}

TEST(DeviceRuntimeWakeRecoveryTest, MatchedReceiversListEachProductIDOnceInAscendingOrder) {
    MonitoringHarness h;
    h.platform.bus.plug(
        sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::bolt, 0x14300000));
    h.plugReceiver(nullptr, 0x14100000);
    h.plugReceiver(nullptr, 0x14200000);
    h.plugBluetoothMouse(bluetoothMouseWithoutDPI(0xB023));

    const auto result = h.platform.run(h.rt().recoverAfterSystemWake(), anyDeadline);

    EXPECT_EQ(result.matchedReceiverProductIDs, (std::vector<uint16_t>{0xC52B, 0xC548}));
    EXPECT_EQ(wakeEvents(h).back().matchedDeviceCount, 2);
    EXPECT_EQ(h.rt().matchedReceiverProductIDs(), result.matchedReceiverProductIDs);
}

// The receiver's replies are held, so the discovery the reset started is still running when the
// caller cancels: those runs are cancelled and the wake fails with the cancellation error.
TEST(DeviceRuntimeWakeRecoveryTest, CancelWhileWaitingForDiscoveryCancelsTheRunsAndRecordsTheFailure) {
    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    auto receiver = h.plugReceiver(mouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    receiver->setLatency(std::chrono::milliseconds(500));
    mouse->setLatency(std::chrono::milliseconds(500));

    auto wake = spawnTask(h.platform.io.get_executor(), h.rt().recoverAfterSystemWake());
    h.runUntil([&] {
        return Peer::wakeRecoveryPreferredTransportIdentity(h.rt()).has_value() && !Peer::discoveryIDs(h.rt()).empty();
    });
    const auto runs = Peer::discoveryTasks(h.rt());
    ASSERT_FALSE(runs.empty());
    for (const auto& run : runs) ASSERT_FALSE(run.isFinished());

    wake.cancel();
    h.runUntil([&] { return wake.isFinished(); });

    EXPECT_TRUE(failsWith<CancellationError>([&] { h.run(wake.value()); }));
    for (const auto& run : runs) EXPECT_TRUE(run.isCancelled());
    EXPECT_EQ(Peer::wakeRecoveryPreferredTransportIdentity(h.rt()), std::nullopt);
    const auto events = wakeEvents(h);
    ASSERT_EQ(events.size(), 2u);
    const auto& failed = events[1];
    EXPECT_EQ(failed.kind, Event::Kind::failed);
    EXPECT_EQ(failed.stage, std::optional<std::string>("hardHIDLifecycleReset"));
    EXPECT_EQ(failed.errorClass, std::optional<std::string>("CancellationError"));
    EXPECT_EQ(failed.matchedDeviceCount, 1);
    EXPECT_TRUE(failed.matchedReceiverProductIDs.empty());
    EXPECT_EQ(failed.adoptedTargetProductID, std::nullopt);
    EXPECT_EQ(failed.transportIdentityHash, events[0].transportIdentityHash);
    EXPECT_TRUE(failed.transportIdentityHash.has_value());
    h.settle();
}

TEST(DeviceRuntimeWakeRecoveryTest, CallerCancelledBeforehandRecordsNothing) {
    MonitoringHarness h;
    auto wake = spawnTask(h.platform.io.get_executor(), wakeAfterATurn(h.rt()));
    wake.cancel();
    h.runUntil([&] { return wake.isFinished(); });
    EXPECT_TRUE(failsWith<CancellationError>([&] { h.run(wake.value()); }));
    EXPECT_TRUE(wakeEvents(h).empty());
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), 0);
}

// A subscriber that reads connection events but never acknowledges a barrier: the runtime keeps it
// (it starts its own consumer only without one), the discovery still adopts the mouse, and the
// settle loop ends with operationSuperseded.
TEST(DeviceRuntimeWakeRecoveryTest, UnacknowledgedBarrierFailsAsSuperseded) {
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    auto dropping = spawnTask(h.platform.io.get_executor(), dropEvents(h.platform.manager->connectionEvents(false)));

    bool superseded = false;
    try {
        h.platform.run(h.rt().recoverAfterSystemWake(), anyDeadline);
    } catch (const DeviceError& error) {
        superseded = error.kind() == DeviceError::Kind::operationSuperseded;
    }
    EXPECT_TRUE(superseded);

    EXPECT_FALSE(Peer::hasConnectionEventConsumer(h.rt()));
    EXPECT_TRUE(Peer::target(h.rt()).isConnected);
    EXPECT_EQ(Peer::wakeRecoveryPreferredTransportIdentity(h.rt()), std::nullopt);
    const auto events = wakeEvents(h);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::Kind::failed);
    EXPECT_EQ(events[1].stage, std::optional<std::string>("hardHIDLifecycleReset"));
    EXPECT_EQ(events[1].errorClass, std::optional<std::string>("DeviceError"));
    EXPECT_EQ(events[1].matchedDeviceCount, 1);
}

// The HID thread is held inside a callback, so the old manager's callbacks cannot drain: the
// restart gives up after the thread's shutdown time-out (5 s of real time) and the wake fails
// with its error.
TEST(DeviceRuntimeWakeRecoveryTest, RestartWhoseCallbacksDoNotDrainFailsTheWake) {
    MonitoringHarness h;
    h.plugReceiver(nullptr);
    h.startMonitoring();
    h.runUntil([&] { return h.platform.manager->hidThread() != nullptr; });
    h.settle();

    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    asio::post(h.platform.manager->hidThread()->runLoop()->executor(), [&entered, released] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();

    auto wake = spawnTask(h.platform.io.get_executor(), h.rt().recoverAfterSystemWake());
    // Without the HID thread's help: it is held until the restart has given up.
    h.platform.io.restart();
    h.platform.io.poll();
    release.set_value();
    h.runUntil([&] { return wake.isFinished(); });

    EXPECT_TRUE(failsWith<HIDThreadError>([&] { h.run(wake.value()); }));
    const auto events = wakeEvents(h);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::Kind::failed);
    EXPECT_EQ(events[1].errorClass, std::optional<std::string>("HIDThreadError"));
    EXPECT_EQ(events[1].matchedDeviceCount, 0); // the manager stays torn down
    EXPECT_EQ(Peer::wakeRecoveryPreferredTransportIdentity(h.rt()), std::nullopt);
}

// The mouse has applied the DPI write but its reply is held when the wake comes: the write must not
// be reported as done. After the wake the same mouse is adopted again and a new write works.
TEST(DeviceRuntimeWakeRecoveryTest, WakeDuringADPIWriteNeverReportsItAsDone) {
    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    h.plugReceiver(mouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    const int64_t before = mouse->state().dpi;
    ASSERT_NE(before, 2400);

    mouse->setLatency(std::chrono::milliseconds(100));
    auto write = spawnTask(h.platform.io.get_executor(), h.rt().setDPI(2400));
    // Without moving the clock: the read before the write is held too, so this waits for its reply.
    h.runUntil([&] { return mouse->state().dpi == 2400; });
    auto wake = spawnTask(h.platform.io.get_executor(), h.rt().recoverAfterSystemWake());
    h.runUntil([&] { return write.isFinished() && wake.isFinished(); });

    const auto outcome = testing::outcomeOf([&] { h.run(write.value()); });
    ASSERT_FALSE(outcome.passed) << "the write was reported as done";
    // The request had reached the mouse when the reset closed the handle: its reply is lost and the
    // restore cannot be sent either, so both failures are reported.
    EXPECT_EQ(outcome.kind, DeviceError::Kind::rollbackFailed);
    h.run(wake.value());
    mouse->setLatency(std::chrono::milliseconds(0));
    h.settle();

    const auto& target = Peer::target(h.rt());
    ASSERT_TRUE(target.isConnected);
    EXPECT_EQ(target.deviceIndex, 2);
    EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    // The runtime shows what the mouse holds, not the value it was asked for.
    EXPECT_EQ(h.run(h.rt().dpiState()).currentDPI, mouse->state().dpi);
    h.platform.run(h.rt().setDPI(3200), anyDeadline);
    EXPECT_EQ(mouse->state().dpi, 3200);
    EXPECT_EQ(h.run(h.rt().dpiState()).currentDPI, 3200);
}

} // namespace
} // namespace korvel::device_runtime_wake_recovery_test

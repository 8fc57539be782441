// The periodic refresh with default settings (every 5 s) over the real runtime, the real HID
// manager and the simulated bus: a Unifying receiver answering in 3 ms with a mouse in slot 2
// answering in 30 ms, on the test's loop and virtual clock. A mouse that stays where it is stays
// shown and writable through every pass; one that goes away or is replaced is noticed in one pass.
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "tests/Korvel/orchestrator/OrchestratorOverRealRuntime.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::periodic_refresh_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using Peer = DeviceRuntimeTestPeer;
using testing::MonitoringHarness;
using testing::slotMouseProfile;

constexpr uint16_t backButton = 0x0053;
const auto anyDeadline = [] { return true; };

std::shared_ptr<sim::SimulatedMouse> slowMouse(uint16_t wirelessProductID, uint8_t serialByte) {
    auto mouse = std::make_shared<sim::SimulatedMouse>(slotMouseProfile(wirelessProductID, serialByte));
    mouse->setLatency(30ms);
    return mouse;
}

class PeriodicRefreshEndToEndTest : public ::testing::Test {
protected:
    PeriodicRefreshEndToEndTest() {
        receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
        receiver->setLatency(3ms);
        receiver->pair(2, mouse);
        orchestrator = testing::makeOrchestratorWithDefaultSettings(h, device);
        orchestrator->startMonitoring();
        orchestrator->restartPeriodicRefresh();
    }
    void SetUp() override {
        h.platform.bus.plug(receiver);
        h.runUntil([this] { return showsMouse(); });
    }
    ~PeriodicRefreshEndToEndTest() override {
        orchestrator->stopMonitoring();
        h.runUntil([this] { return !orchestrator->isMonitoringActive(); });
    }

    // Battery, DPI, report rate and buttons all shown.
    bool showsMouse() const {
        return device->isConnected() && device->batteryPercent() && device->dpiValue() && device->pollingRateHz() &&
               !device->buttonControls().empty();
    }
    // Runs `duration` of virtual time; false when the model stopped showing the mouse at any turn.
    bool keepsShowingMouseFor(Duration duration) {
        const auto end = h.platform.clock.now() + duration;
        bool shown = true;
        h.runUntil([&] {
            shown = shown && showsMouse();
            return h.platform.clock.now() >= end;
        });
        return shown;
    }
    // Runs until the periodic refresh's receiver step has asked the runtime for a rediscovery.
    void runToReceiverStep() {
        h.runUntil([this] { return !Peer::activeRediscoveryOperationID(h.rt()); });
        h.runUntil([this] { return Peer::activeRediscoveryOperationID(h.rt()).has_value(); });
    }
    void runFor(Duration duration) {
        const auto end = h.platform.clock.now() + duration;
        h.runUntil([&] { return h.platform.clock.now() >= end; });
    }
    // True once `noticed` holds, within one refresh period and the pass that follows it.
    bool noticedWithinOnePass(const std::function<bool()>& noticed) {
        const auto limit = h.platform.clock.now() + 5s + 3s;
        h.runUntil([&] { return noticed() || h.platform.clock.now() >= limit; });
        return noticed();
    }

    MonitoringHarness h;
    std::shared_ptr<sim::SimulatedMouse> mouse = slowMouse(0x4082, 0x22);
    std::shared_ptr<sim::SimulatedReceiver> receiver;
    std::shared_ptr<DeviceModel> device = std::make_shared<DeviceModel>();
    std::shared_ptr<DeviceRuntimeOrchestrator> orchestrator;
};

TEST_F(PeriodicRefreshEndToEndTest, AMouseThatStaysInItsSlotStaysShownForFiveMinutesWithTheSameSession) {
    const auto session = Peer::targetSessionGeneration(h.rt());
    const auto discoveries = Peer::discoveryGeneration(h.rt());
    EXPECT_TRUE(keepsShowingMouseFor(5min)) << "battery, DPI, report rate or buttons went blank during a pass";
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), discoveries) << "a pass adopted the same mouse again";
}

class PeriodicRefreshArrivalTest : public PeriodicRefreshEndToEndTest {
protected:
    void SetUp() override {}
};

// The battery read right after the adoption is shown at once, not at the loop's next look a
// second later; the buttons follow when they are loaded.
TEST_F(PeriodicRefreshArrivalTest, TheFirstReadingOfAnArrivingMouseReachesTheModelWhenTheRuntimeHasIt) {
    runFor(2s);
    h.platform.bus.plug(receiver);
    h.runUntil([this] { return Peer::telemetrySnapshotNow(h.rt()).batteryPercent.has_value(); });
    // Everything that is ready runs, without the clock moving.
    for (int turn = 0; turn < 1000; ++turn) {
        h.platform.syncHIDThread();
        h.platform.io.restart();
        if (h.platform.io.poll() == 0) break;
    }
    EXPECT_EQ(device->batteryPercent(), Peer::telemetrySnapshotNow(h.rt()).batteryPercent);
    h.runUntil([this] { return showsMouse(); });
}

// A change and a quit made at a given time after the receiver step of a pass began.
class PeriodicRefreshAtEveryPointTest : public PeriodicRefreshEndToEndTest,
                                        public ::testing::WithParamInterface<Duration> {};

TEST_P(PeriodicRefreshAtEveryPointTest, ADPIChangeAndAQuitMadeDuringAPassBothReachTheMouse) {
    ASSERT_TRUE(h.platform.run(orchestrator->setButtonRemap(backButton, std::nullopt, true), anyDeadline));
    ASSERT_TRUE(mouse->state().controls.at(backButton).diverted);
    const auto dpi = mouse->state().dpi == 1600 ? 2400 : 1600;

    runToReceiverStep();
    runFor(GetParam());
    EXPECT_EQ(h.platform.run(orchestrator->setDPI(dpi), anyDeadline), std::optional<int64_t>(dpi));
    EXPECT_EQ(mouse->state().dpi, dpi);

    runToReceiverStep();
    runFor(GetParam());
    h.platform.run(orchestrator->restoreButtonsForTermination(), anyDeadline);
    EXPECT_FALSE(mouse->state().controls.at(backButton).diverted) << "the quit left the back button diverted";
}

// The receiver step reads six slots at 3 ms and the mouse's root at 30 ms: these land before,
// inside and after it.
INSTANTIATE_TEST_SUITE_P(Offsets, PeriodicRefreshAtEveryPointTest,
                         ::testing::Values(Duration(0ms), Duration(1ms), Duration(4ms), Duration(10ms), Duration(17ms),
                                           Duration(25ms), Duration(40ms), Duration(60ms), Duration(150ms),
                                           Duration(1s)));

struct ChangeCase {
    const char* name;
    std::function<void(sim::SimulatedReceiver&, sim::SimulatedMouse&)> change;
    // Whether the runtime shows what the change made.
    std::function<bool(DeviceRuntime&, const DeviceModel&)> noticed;
};

void PrintTo(const ChangeCase& change, std::ostream* os) { *os << change.name; }

class PeriodicRefreshNoticesTest : public PeriodicRefreshEndToEndTest,
                                   public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PeriodicRefreshNoticesTest, AChangeOfTheMouseInTheSlotIsNoticedWithinOnePass) {
    runFor(2s);
    GetParam().change(*receiver, *mouse);
    EXPECT_TRUE(noticedWithinOnePass([this] { return GetParam().noticed(h.rt(), *device); }));
}

bool connectedToWirelessProduct(DeviceRuntime& runtime, uint16_t wirelessProductID) {
    const auto& target = Peer::target(runtime);
    return target.isConnected && target.activePairingInfo && target.activePairingInfo->wirelessPID == wirelessProductID;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PeriodicRefreshNoticesTest,
    ::testing::Values(ChangeCase{"switchedOff",
                                 [](sim::SimulatedReceiver&, sim::SimulatedMouse& mouse) { mouse.setOnline(false); },
                                 [](DeviceRuntime&, const DeviceModel& device) { return !device.isConnected(); }},
                      ChangeCase{"unpaired",
                                 [](sim::SimulatedReceiver& receiver, sim::SimulatedMouse&) { receiver.unpair(2); },
                                 [](DeviceRuntime&, const DeviceModel& device) { return !device.isConnected(); }},
                      ChangeCase{"replaced",
                                 [](sim::SimulatedReceiver& receiver, sim::SimulatedMouse&) {
                                     receiver.unpair(2);
                                     receiver.pair(2, slowMouse(0x405E, 0x44));
                                 },
                                 [](DeviceRuntime& runtime, const DeviceModel& device) {
                                     return connectedToWirelessProduct(runtime, 0x405E) && device.isConnected();
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvel::periodic_refresh_end_to_end_test

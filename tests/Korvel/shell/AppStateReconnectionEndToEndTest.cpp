// A mouse that comes back gets the active profile again within a second of its return, from
// exactly one apply, however the return reaches the host: the receiver's link-up with or without
// the link-down before it, the mouse's own reconfiguration request (0x1D4B) or none, over a
// receiver or over Bluetooth with a node that stayed, and with the replies and refusals of real
// hardware.
#include "tests/Korvel/shell/AppStateEndToEndFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace korvel::app_state_end_to_end_test {
namespace {

using namespace std::chrono_literals;

// One apply is one profileApplyCompleted capture, whatever its outcome.
std::size_t appliesOf(const testing::RecordingObservabilityClient& observability) {
    return observability.capturesOf(KorvelAnalyticsEventName::profileApplyCompleted).size();
}

struct ReconnectionCase {
    std::string name;        // as the test's name
    bool asksToBeConfigured; // the mouse has 0x1D4B
    bool linkDownReported;   // else the receiver's link time-out outlasts the off time
    Duration off;
};

void PrintTo(const ReconnectionCase& reconnectionCase, std::ostream* stream) { *stream << reconnectionCase.name; }

sim::SimulatedMouseProfile slot2ProfileAsking(bool asks) {
    auto profile = testing::slot2MouseProfile();
    return asks ? profile.withFeature(0x1D4B) : profile;
}

class AppStateReconnectionEndToEndTest : public AppStateEndToEndTest {
protected:
    explicit AppStateReconnectionEndToEndTest(bool asksToBeConfigured = false)
        : AppStateEndToEndTest(nullptr, slot2ProfileAsking(asksToBeConfigured)) {}

    // The work profile on the mouse, settled, then 1.9 s into the periodic cycle.
    void settleOnWork() {
        startOverProfiles({workProfile(), gameProfile()});
        ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
        ASSERT_TRUE(onMouse(work));
        runFor(1900ms);
    }

    // Runs until the work profile is on the mouse again; false when it never is.
    bool backOnMouse() {
        return runUntil([&] { return onMouse(work) && !state->pendingProfileID(); });
    }

    // Switches the mouse off for `off` and on again: the work profile is on it within a second of
    // its return, and twelve seconds later one apply has put it there.
    void powerCycleExpectingOneApply(Duration off) {
        const auto applies = appliesOf(*observability);
        mouse->setOnline(false);
        ASSERT_FALSE(onMouse(work)) << "switched off, the mouse forgot";
        runFor(off);
        mouse->setOnline(true);
        const auto back = harness.platform.clock.now();
        ASSERT_TRUE(backOnMouse());
        EXPECT_LE(harness.platform.clock.now() - back, Duration(1s));
        // Long enough for a second apply, from a pass or a late request, to show.
        runFor(12s);
        EXPECT_TRUE(onMouse(work));
        EXPECT_EQ(appliesOf(*observability) - applies, 1u);
    }

    const AppProfile work = workProfile();
};

class AppStateReconnectionTableTest : public AppStateReconnectionEndToEndTest,
                                      public ::testing::WithParamInterface<ReconnectionCase> {
protected:
    AppStateReconnectionTableTest() : AppStateReconnectionEndToEndTest(GetParam().asksToBeConfigured) {}
};

TEST_P(AppStateReconnectionTableTest, TheMouseHasTheActiveProfileWithinASecondOfItsLinkUpFromOneApply) {
    const auto& c = GetParam();
    if (!c.linkDownReported) receiver->setLinkLossTimeout(c.off + 10s);
    settleOnWork();
    powerCycleExpectingOneApply(c.off);
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

std::vector<ReconnectionCase> reconnectionCases() {
    std::vector<ReconnectionCase> cases;
    for (const bool asking : {true, false}) {
        for (const bool linkDown : {true, false}) {
            for (const auto& [offName, off] : {std::pair{"Off300ms", Duration(300ms)}, std::pair{"Off2s", Duration(2s)},
                                               std::pair{"Off20s", Duration(20s)}}) {
                const std::string name = std::string(asking ? "Asking" : "Silent") +
                                         (linkDown ? "LinkDownReported" : "OnlyLinkUp") + offName;
                cases.push_back({name, asking, linkDown, off});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Returns, AppStateReconnectionTableTest, ::testing::ValuesIn(reconnectionCases()),
                         [](const ::testing::TestParamInfo<ReconnectionCase>& info) { return info.param.name; });

// The receiver refuses its notification flags once: they are asked for again at the next pass, and
// a power cycle after that is reported and repaired like any other.
TEST_F(AppStateReconnectionEndToEndTest, AReceiverThatRefusedItsFlagsOnceReportsTheNextPowerCycle) {
    receiver->failNextRegisterWrites(0x03, 1);
    settleOnWork();
    ASSERT_TRUE(runUntil([&] { return (receiver->notificationFlags() & 0x000900) == 0x000900; }));
    runFor(1s);
    powerCycleExpectingOneApply(300ms);
}

class AppStateLateRequestEndToEndTest : public AppStateReconnectionEndToEndTest {
protected:
    AppStateLateRequestEndToEndTest() : AppStateReconnectionEndToEndTest(true) {}
};

// The mouse's request comes after the link-up's recovery already put the profile back: it adds no
// second session and no second apply.
TEST_F(AppStateLateRequestEndToEndTest, ARequestAfterTheRecoveryAddsNoSecondApply) {
    receiver->setLinkLossTimeout(5s);
    settleOnWork();
    const auto applies = appliesOf(*observability);
    mouse->setRequestsReconfigurationOnReconnect(false);

    mouse->setOnline(false);
    runFor(300ms);
    mouse->setOnline(true);
    ASSERT_TRUE(backOnMouse());
    const auto session = state->lastAppliedProfileContext();
    for (const auto late : {Duration(300ms), Duration(500ms)}) {
        runFor(late);
        ASSERT_TRUE(mouse->requestReconfiguration());
    }
    runFor(12s);
    EXPECT_TRUE(onMouse(work));
    EXPECT_EQ(state->lastAppliedProfileContext(), session);
    EXPECT_EQ(appliesOf(*observability) - applies, 1u);
}

// Over Bluetooth the node can stay while the mouse reconnects: only its request says it is back.
TEST_F(AppStateReconnectionEndToEndTest, ABluetoothMouseWhoseNodeStaysGetsTheProfileBackOnItsRequest) {
    harness.platform.bus.unplug(receiver);
    mouse = std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault().withFeature(0x1D4B));
    harness.plugBluetoothMouse(mouse);
    settleOnWork();
    powerCycleExpectingOneApply(2s);
    click(backButton);
    EXPECT_EQ(postedKeys(), ctrlShiftT);
}

// A Bluetooth mouse has no receiver pass: its lost DPI-list reply is read again by the runtime's
// own refresh, and the profile follows within a second of that read.
TEST_F(AppStateReconnectionEndToEndTest, ABluetoothMouseWhoseFirstDPIListReplyIsLostGetsTheProfileAfterTheNextPass) {
    harness.platform.bus.unplug(receiver);
    mouse = sim::SimulatedMouse::makeDefault();
    harness.platform.bus.plug(std::make_shared<DropsFirstDPIListReply>(
        sim::SimulatedBluetoothMouse::make(harness.platform.clock, mouse), mouse, 0xFF));
    storeProfiles({workProfile(), gameProfile()});
    makeState();
    const auto start = harness.platform.clock.now();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));
    // The lost reply's time-out, one refresh interval (5 s), and a second for the apply.
    EXPECT_LE(harness.platform.clock.now() - start, Duration(10s));
    EXPECT_TRUE(deviceReady());
    EXPECT_TRUE(onMouse(work));
    runFor(12s);
    EXPECT_EQ(appliesOf(*observability), 1u);
}

} // namespace
} // namespace korvel::app_state_end_to_end_test

// Pairing a mouse from the Device page, as a user would, over simulated Unifying and Bolt
// receivers with nothing paired, with their mice switched off (the waiting card) or with a mouse
// connected (the active card). Each row lets the periodic passes run before the mouse is offered,
// so the pairing has to outlive them. Every end shows where the user is, and a quit in the middle
// stops the pairing on the receiver.
#include "tests/Korvel/app/DevicePageDriver.h"

#include "Korvel/pages/DeviceTabView.h"
#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvel::receiver_pairing_end_to_end_test {
namespace {

using Family = sim::SimulatedReceiver::Family;
using testing::labelNamed;
using testing::receiverMenuItem;

// What the receiver holds when the pairing starts.
enum class Before { nothingPaired, mouseOff, mouseConnected };

// How the pairing ends.
enum class End {
    paired,
    stoppedWhileSearching, // the lock open, or the Bolt discovery running
    stoppedAtPasskey,
    pairingError,
    lockTimeout,
    unclickablePasskey,
    quitWhileSearching, // the program quits: the lock open, or the Bolt discovery running
    quitAtPasskey,
};

// One instantiation of the test. `name` becomes the test's name and its printed form.
struct Row {
    const char* name;
    Family family;
    Before before;
    End end;
    // The runtime error the page shows at the end, if any.
    std::optional<std::string> error = std::nullopt;
};

// Lets gtest print a failing row by its name rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ReceiverPairingTest : public testing::SimulatedDevicePageFixture, public ::testing::WithParamInterface<Row> {
protected:
    // Slots 1 and 2 are emptied on the fixture's receiver, which is then replaced by a fresh one
    // of the row's family on the harness clock. mouseOff pairs both mice switched off, and
    // mouseConnected pairs only the first one. Only the unclickablePasskey rows get the other
    // passkey.
    ReceiverPairingTest() {
        const auto& row = GetParam();
        receiver->unpair(1);
        receiver->unpair(2);
        receiver = sim::SimulatedReceiver::make(harness.platform.clock, row.family);
        if (row.before == Before::mouseOff) {
            firstMouse->setOnline(false);
            secondMouse->setOnline(false);
            receiver->pair(1, firstMouse);
            receiver->pair(2, secondMouse);
        }
        if (row.before == Before::mouseConnected) receiver->pair(1, firstMouse);
        receiver->setPasskey(row.end == End::unclickablePasskey ? "654321" : "000613");
    }

    // The slot the new mouse gets: the first free one.
    uint8_t newSlot() const {
        switch (GetParam().before) {
        case Before::nothingPaired: return 1;
        case Before::mouseConnected: return 2;
        case Before::mouseOff: return 3;
        }
        return 0;
    }

    // Runs everything the next `duration` of virtual time brings.
    void letTimePass(std::chrono::seconds duration) {
        // The end point is fixed before running: at 100 s, a duration of 8 s runs until the clock
        // reads at least 108 s.
        const auto until = harness.platform.clock.now() + duration;
        runUntil([&] { return harness.platform.clock.now() >= until; });
    }

    // The mouse offered for pairing once the lock is open or the discovery is running.
    std::shared_ptr<sim::SimulatedMouse> newcomer =
        std::make_shared<sim::SimulatedMouse>(mouseProfile("MX Anywhere 3", 0xB037, 0x33));
};

TEST_P(ReceiverPairingTest, PairDeviceWorksFromTheWaitingCardThroughPeriodicPasses) {
    const auto& row = GetParam();
    // Made after the constructor replaced the receiver, so the state sees the new one.
    makeState();
    auto& device = showDevicePage();
    // Only a connected mouse gives the active card; every other row waits on the receiver card.
    const auto pageState = row.before == Before::mouseConnected ? DeviceTabView::State::activeDevice
                                                                : DeviceTabView::State::waitingForReceiver;
    ASSERT_TRUE(runUntil([&] {
        // A fresh DeviceTabView is built on each poll, so the state read is always the current
        // one.
        return DeviceTabView(environment()).state() == pageState && receiverMenuItem(device, "Pair Device") != nullptr;
    })) << "the card offers Pair Device";
    if (row.before == Before::nothingPaired) {
        auto* detail = labelNamed(device, "receiverWaitingDetail");
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->text().toStdString(),
                  "No mouse is paired to this receiver. Choose Pair Device in the menu to pair one.");
        EXPECT_EQ(state->device()->runtimeError(), std::nullopt) << "nothing paired is no fault";
        // Only the Family::unifying row saves this picture, so it is taken once.
        if (row.family == Family::unifying) {
            EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-receiver-nothing-paired"));
        }
    }

    // Starting the pairing swaps the menu's Pair Device entry for Stop Pairing, and the receiver's
    // lock opens.
    receiverMenuItem(device, "Pair Device")->trigger();
    ASSERT_TRUE(runUntil([&] { return receiverMenuItem(device, "Stop Pairing") != nullptr; }));
    ASSERT_TRUE(receiver->isPairingLockOpen());
    if (row.family == Family::unifying) {
        auto* prompt = labelNamed(device, "receiverPairingPrompt");
        ASSERT_NE(prompt, nullptr) << "the lock's instruction shows";
        EXPECT_EQ(prompt->text().toStdString(), "Switch on the mouse to pair, or switch it off and on again");
        EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-unifying-pairing-lock-open"));
    }

    // A periodic pass or more: the pairing holds its receiver through them.
    letTimePass(std::chrono::seconds(8));
    ASSERT_TRUE(receiver->isPairingLockOpen()) << "the pairing outlived the passes";
    ASSERT_NE(receiverMenuItem(device, "Stop Pairing"), nullptr);

    // Calls the restore that a real quit runs and waits for it, then checks that the lock was
    // closed by it. Rows that quit return right after, skipping the shared end checks.
    const auto quit = [&] {
        // What every quit path runs first, within the quit's budget.
        completion(state->deviceRuntime()->restoreButtonsForTermination());
        EXPECT_FALSE(receiver->isPairingLockOpen()) << "stopped on the receiver before the quit ends";
    };
    switch (row.end) {
    case End::quitWhileSearching: quit(); return;
    case End::stoppedWhileSearching:
        receiverMenuItem(device, "Stop Pairing")->trigger();
        ASSERT_TRUE(runUntil([&] { return !receiver->isPairingLockOpen(); })) << "stopped on the receiver";
        break;
    // Nothing is offered, so the lock has to close by itself.
    case End::lockTimeout:
        ASSERT_TRUE(runUntil([&] { return !receiver->isPairingLockOpen(); })) << "the lock times out";
        break;
    // Reached by paired, stoppedAtPasskey, pairingError, unclickablePasskey and quitAtPasskey. For
    // Family::unifying the offer alone completes the pairing; in the rows, only the paired ones of
    // that family get here.
    default: {
        receiver->offerForPairing(newcomer);
        if (row.family == Family::unifying) break;
        // With this passkey the receiver's pairing is cancelled, and the row expects an error
        // naming it.
        if (row.end == End::unclickablePasskey) {
            ASSERT_TRUE(runUntil([&] { return !receiver->isPairingLockOpen(); })) << "the pairing is cancelled";
            break;
        }
        // 613 = 0b1001100101, most significant bit first, right for 1.
        const std::string passkey = "Click right, left, left, right, right, left, left, right, left, right then both "
                                    "buttons on MX Anywhere 3";
        ASSERT_TRUE(runUntil([&] {
            auto* prompt = labelNamed(device, "receiverPairingPrompt");
            return prompt && prompt->text().toStdString() == passkey;
        })) << "the passkey shows as clicks";
        // The passkey step must survive a periodic pass as well.
        letTimePass(std::chrono::seconds(8));
        ASSERT_NE(labelNamed(device, "receiverPairingPrompt"), nullptr) << "the passkey step outlived the passes";
        if (row.end == End::quitAtPasskey) {
            quit();
            // After the quit the receiver takes no clicks, and the new slot holds no record.
            EXPECT_FALSE(
                receiver->enterPasskeyClicks({true, false, false, true, true, false, false, true, false, true}))
                << "no pairing waits for the passkey";
            EXPECT_EQ(receiver->pairingRecord(newSlot()), std::nullopt);
            return;
        }
        if (row.end == End::stoppedAtPasskey) {
            receiverMenuItem(device, "Stop Pairing")->trigger();
            ASSERT_TRUE(runUntil([&] { return !receiver->isPairingLockOpen(); })) << "stopped on the receiver";
        } else if (row.end == End::pairingError) {
            // Fails the pending pairing on the receiver itself.
            ASSERT_TRUE(receiver->failPairing(0x01));
        } else {
            // The clicks match the passkey prompt above, true meaning right.
            ASSERT_TRUE(
                receiver->enterPasskeyClicks({true, false, false, true, true, false, false, true, false, true}));
        }
        break;
    }
    }

    if (row.end == End::paired) {
        // The new mouse must become the target in its new slot. The profile must then reach it:
        // the dpi read back from the simulated mouse, with no profile left pending.
        ASSERT_TRUE(runUntil([&] { return deviceReady() && activeSlot() == newSlot(); }))
            << "the new mouse is the target";
        EXPECT_EQ(state->device()->deviceName(), "MX Anywhere 3");
        ASSERT_TRUE(runUntil([&] { return newcomer->state().dpi == 1600 && !state->pendingProfileID(); }))
            << "the active profile is on the new mouse";
        EXPECT_EQ(state->device()->runtimeError(), std::nullopt);
    } else {
        // Every ending other than paired leaves the new slot empty.
        EXPECT_EQ(receiver->pairingRecord(newSlot()), std::nullopt);
    }
    // Every surviving ending brings back Pair Device and clears the prompt.
    ASSERT_TRUE(runUntil([&] { return receiverMenuItem(device, "Pair Device") != nullptr; }))
        << "Pair Device is offered again";
    EXPECT_EQ(labelNamed(device, "receiverPairingPrompt"), nullptr);
    if (row.error) {
        // The waiting card says how the pairing ended, and keeps saying it through the passes.
        const auto shows = [&] {
            const auto* failure = labelNamed(device, "receiverPairingFailure");
            return failure && failure->text().toStdString() == *row.error;
        };
        ASSERT_TRUE(runUntil(shows)) << "the page names the failure";
        // Twelve seconds of periodic passes must not clear the failure text.
        letTimePass(std::chrono::seconds(12));
        EXPECT_TRUE(shows()) << "until the next pairing";
    } else {
        EXPECT_EQ(labelNamed(device, "receiverPairingFailure"), nullptr);
    }
}

// Every End and both families appear. The name generator uses each row's name, so names must be
// unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReceiverPairingTest,
    ::testing::Values(
        Row{"UnifyingNothingPaired", Family::unifying, Before::nothingPaired, End::paired},
        Row{"UnifyingMouseOff", Family::unifying, Before::mouseOff, End::paired},
        Row{"BoltNothingPaired", Family::bolt, Before::nothingPaired, End::paired},
        Row{"BoltMouseOff", Family::bolt, Before::mouseOff, End::paired},
        Row{"UnifyingStopped", Family::unifying, Before::nothingPaired, End::stoppedWhileSearching},
        Row{"BoltStoppedInDiscovery", Family::bolt, Before::mouseOff, End::stoppedWhileSearching},
        Row{"BoltStoppedAtPasskey", Family::bolt, Before::nothingPaired, End::stoppedAtPasskey},
        Row{"BoltPairingError", Family::bolt, Before::mouseOff, End::pairingError,
            "Pairing failed: The device did not answer in time."},
        Row{"UnifyingLockTimeout", Family::unifying, Before::mouseOff, End::lockTimeout, "No mouse was found to pair."},
        Row{"BoltUnclickablePasskey", Family::bolt, Before::nothingPaired, End::unclickablePasskey,
            "Pairing failed: The receiver asked for passkey 654321, which a mouse cannot enter with "
            "its clicks."},
        Row{"ConnectedUnifyingLockTimeout", Family::unifying, Before::mouseConnected, End::lockTimeout,
            "No mouse was found to pair."},
        Row{"ConnectedBoltPairingError", Family::bolt, Before::mouseConnected, End::pairingError,
            "Pairing failed: The device did not answer in time."},
        Row{"ConnectedBoltUnclickablePasskey", Family::bolt, Before::mouseConnected, End::unclickablePasskey,
            "Pairing failed: The receiver asked for passkey 654321, which a mouse cannot enter with "
            "its clicks."},
        Row{"UnifyingQuitWhileTheLockIsOpen", Family::unifying, Before::nothingPaired, End::quitWhileSearching},
        Row{"BoltQuitWhileDiscovering", Family::bolt, Before::mouseOff, End::quitWhileSearching},
        Row{"BoltQuitAtThePasskey", Family::bolt, Before::mouseConnected, End::quitAtPasskey}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

class UnpairingTest : public testing::SimulatedDevicePageFixture {};

// Unpairing the only mouse leaves a receiver to pair the next one on: the page says nothing is
// paired instead of advising to wake a mouse, Pair Device stays at hand through the passes, and
// a quit with nothing diverted logs no restore failure.
TEST_F(UnpairingTest, TheOnlyMouseUnpairedLeavesTheReceiverReadyToPair) {
    // Slot 2 is emptied before the state is made, so only the mouse in slot 1 remains.
    receiver->unpair(2);
    makeState();
    ASSERT_TRUE(runUntil([&] { return deviceReady() && activeSlot() == 1; }));
    auto& device = showDevicePage();
    // Unpairs through the runtime and waits for its result.
    ASSERT_TRUE(completion(state->deviceRuntime()->unpairReceiverDevice(1)));
    ASSERT_FALSE(receiver->pairingRecord(1).has_value());
    ASSERT_TRUE(runUntil([&] { return labelNamed(device, "receiverWaitingDetail") != nullptr; }));
    EXPECT_EQ(state->device()->runtimeError(), std::nullopt) << "at once, not only after the next pass";

    // A minute of passes must leave the nothing-paired text and the Pair Device entry in place.
    letAMinutePass();
    auto* detail = labelNamed(device, "receiverWaitingDetail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text().toStdString(),
              "No mouse is paired to this receiver. Choose Pair Device in the menu to pair one.");
    EXPECT_EQ(state->device()->runtimeError(), std::nullopt);
    EXPECT_NE(receiverMenuItem(device, "Pair Device"), nullptr);

    // The sink is created before the restore so that it captures the restore's lines. Every
    // captured line is checked not to be an error.
    CapturingLogSink log;
    completion(state->deviceRuntime()->restoreButtonsForTermination());
    for (const auto& line : log.lines()) EXPECT_NE(line.level, LogLevel::error) << line.message;
}

} // namespace
} // namespace korvel::receiver_pairing_end_to_end_test

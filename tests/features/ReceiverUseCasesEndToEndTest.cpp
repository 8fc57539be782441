// Device index, pairing and name use cases against simulated receivers and mice, through the HID
// manager's real device handles and HID thread.
#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"
#include "features/FindBluetoothDeviceIndexUseCase.h"
#include "features/FindDeviceIndexUseCase.h"
#include "features/ManageReceiverPairingUseCase.h"
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "features/ResolveDeviceNameUseCase.h"
#include "hid/HIDAuthorizedReportNotSent.h"
#include "hid/HIDManager.h"
#include "platform/hid/SimulatedHIDSystem.h"
#include "sim/SimulatedBluetoothMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/features/ReceiverResultPrinters.h"
#include "tests/features/SimulatedMousePlatform.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::receiver_use_cases_end_to_end_test {
namespace {

using namespace std::chrono_literals;
using Family = sim::SimulatedReceiver::Family;

// unifyingMatch and boltMatch differ only in their second value; each test passes the one that
// fits the receiver family it simulates.
const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
const HIDManager::DeviceMatch boltMatch{0x046D, 0xC548, 0xFF00, 1, std::nullopt, std::nullopt};
// The Bluetooth match leaves the second value open and fills in a string and a usage pair, which
// the two receiver matches leave as nullopt.
const HIDManager::DeviceMatch bluetoothMatch{0x046D, std::nullopt,           1,
                                             2,      "Bluetooth Low Energy", HIDUsagePair{0xFF43, 0x0202}};

// Every mouse starts from the default profile. The kind 0x02 comes back as the 2 in the expected
// pairing records. The 8 ms interval comes back as the last field of the unifying-family records,
// while the bolt-family ones leave it unset. The four serial bytes come back as eight upper-case
// hex digits, so {0x12, 0xAB, 0x00, 0xFF} becomes "12AB00FF".
std::shared_ptr<sim::SimulatedMouse> makeMouse(std::string name, uint16_t wirelessPID, std::array<uint8_t, 4> serial) {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.name = std::move(name);
    profile.wirelessProductID = wirelessPID;
    profile.serial = serial;
    profile.kind = 0x02;
    profile.pairingReportIntervalMilliseconds = 8;
    return std::make_shared<sim::SimulatedMouse>(profile);
}

using SimulatedDevice = testing::SimulatedMousePlatform;

// Slot 1 holds a paired mouse that is offline and slot 3 an online one, so execute has to pass
// over the paired but unreachable slot and return 3.
TEST(ReceiverUseCasesEndToEndTest, FindsTheLiveSlotAmongEmptyAndSleepingOnes) {
    SimulatedDevice d;
    auto receiver = sim::SimulatedReceiver::make(d.clock, Family::unifying);
    auto sleeping = makeMouse("M720 Triathlon", 0x405E, {0x01, 0x02, 0x03, 0x04});
    sleeping->setOnline(false);
    receiver->pair(1, sleeping);
    receiver->pair(3, makeMouse("MX Master 3S", 0xB034, {0x12, 0xAB, 0x00, 0xFF}));
    d.open(receiver, unifyingMatch);

    EXPECT_EQ(d.run(FindDeviceIndexUseCase{}.execute(*d.handle)), 3);
    // One pass covers each probe class: paired but offline is unreachable, never-paired slots 2
    // and 4 are empty, the online slot is live, and slot 7 gives noAnswer rather than empty.
    const std::vector<uint8_t> slots = {1, 2, 3, 4, 7};
    EXPECT_EQ(d.run(FindDeviceIndexUseCase{}.probeSlots(*d.handle, slots)),
              (std::map<uint8_t, ReceiverSlotProbeResult>{{1, ReceiverSlotProbeResult::unreachable},
                                                          {2, ReceiverSlotProbeResult::empty},
                                                          {3, ReceiverSlotProbeResult::live},
                                                          {4, ReceiverSlotProbeResult::empty},
                                                          {7, ReceiverSlotProbeResult::noAnswer}}));

    receiver->setEmptySlotErrorCode(0x07); // a receiver's other refusals are not "empty"
    // Slot 2 is still empty; only the code the receiver answers it with has changed, and that
    // alone turns empty into noAnswer.
    EXPECT_EQ(d.run(FindDeviceIndexUseCase{}.probeSlot(*d.handle, 2)), ReceiverSlotProbeResult::noAnswer);
}

// A Bluetooth mouse opened directly, with no receiver, is expected at device index 0xFF, the index
// the name test below also uses for it.
TEST(ReceiverUseCasesEndToEndTest, FindsABluetoothMouseAtFF) {
    SimulatedDevice d;
    d.open(sim::SimulatedBluetoothMouse::make(d.clock, makeMouse("MX Anywhere 3S", 0xB037, {0, 0, 0, 1})),
           bluetoothMatch);
    EXPECT_EQ(d.run(FindBluetoothDeviceIndexUseCase{}.execute(*d.handle)), 0xFF);
}

TEST(ReceiverUseCasesEndToEndTest, ReadsTheRecordsOfAUnifyingReceiver) {
    SimulatedDevice d;
    auto receiver = sim::SimulatedReceiver::make(d.clock, Family::unifying);
    receiver->pair(2, makeMouse("M720 Triathlon", 0x405E, {0x0A, 0x0B, 0x0C, 0x0D}));
    receiver->pair(5, makeMouse("MX Master 3S", 0xB034, {0x12, 0xAB, 0x00, 0xFF}));
    d.open(receiver, unifyingMatch);
    const ReadReceiverPairingInfoUseCase read;

    const ReceiverPairingInfo slot2{2, 0x405E, "M720 Triathlon", 2, "0A0B0C0D", 8};
    const ReceiverPairingInfo slot5{5, 0xB034, "MX Master 3S", 2, "12AB00FF", 8};
    // With true, the bolt-family registers are tried first and this receiver refuses them, yet the
    // read still ends with the same record.
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 2, false)), slot2);
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 2, true)), slot2) << "after the Bolt registers are refused";
    // Slot 3 was never paired, so there is no record at all rather than a partial one.
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 3, false)), std::nullopt);
    // allPairings lists only the paired slots, in slot order, skipping the empty ones between 2
    // and 5.
    EXPECT_EQ(d.run(read.allPairings(*d.handle, false)), (std::vector<ReceiverPairingInfo>{slot2, slot5}));

    // pairingRecord gives the identity without the name that pairingInfo also reads.
    const ReceiverPairingInfo identity{2, 0x405E, std::nullopt, 2, "0A0B0C0D", 8};
    EXPECT_EQ(d.run(read.pairingRecord(*d.handle, 2, false)), identity);
    // Unlike pairingInfo, pairingRecord does not retry with the other register set, yet
    // slotInventory below still finds the record when given true.
    EXPECT_EQ(d.run(read.pairingRecord(*d.handle, 2, true)), std::nullopt) << "no fallback";
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 2, false)), ReceiverSlotInventoryResult::paired(identity));
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 2, true)), ReceiverSlotInventoryResult::paired(identity));
    // An empty slot is disconnected, which is kept apart from unknown below, where nothing
    // answered.
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 3, false)), ReceiverSlotInventoryResult::disconnected());

    receiver->setSilent(true); // every GET now times out on the handle's clock
    // The predicate passed to run returns true for every time-out, so each silent GET is allowed
    // to time out.
    const auto silentRequests = [] { return true; };
    // With no answer at all the slot is unknown, not disconnected: silence says nothing about
    // whether the slot is paired.
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 2, false), silentRequests), ReceiverSlotInventoryResult::unknown());
}

TEST(ReceiverUseCasesEndToEndTest, ReadsTheRecordsOfABoltReceiver) {
    SimulatedDevice d;
    auto receiver = sim::SimulatedReceiver::make(d.clock, Family::bolt);
    receiver->pair(1, makeMouse("MX Anywhere 3", 0xB037, {0x8F, 0x3A, 0x1C, 0x20}));
    d.open(receiver, boltMatch);
    const ReadReceiverPairingInfoUseCase read;

    // The bolt-family record leaves its last field unset, although makeMouse gives every mouse an
    // 8 ms pairing interval.
    const ReceiverPairingInfo full{1, 0xB037, "MX Anywhere 3", 2, "8F3A1C20", std::nullopt};
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 1, true)), full);
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 1, false)), full) << "after the Unifying registers are refused";
    EXPECT_EQ(d.run(read.allPairings(*d.handle, true)), std::vector<ReceiverPairingInfo>{full});

    const ReceiverPairingInfo identity{1, 0xB037, std::nullopt, 2, "8F3A1C20", std::nullopt};
    EXPECT_EQ(d.run(read.pairingRecord(*d.handle, 1, true)), identity);
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 1, true)), ReceiverSlotInventoryResult::paired(identity));
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 1, false)), ReceiverSlotInventoryResult::paired(identity));
    EXPECT_EQ(d.run(read.slotInventory(*d.handle, 4, true)), ReceiverSlotInventoryResult::disconnected());

    // A name longer than the first part comes back as its first 13 characters.
    receiver->pair(2, makeMouse("MX Master 3S for Mac", 0xB034, {0, 0, 0, 2}));
    // The 20-character name yields exactly its first 13 characters, trailing space included;
    // nothing is trimmed.
    EXPECT_EQ(d.run(read.pairingInfo(*d.handle, 2, true))->name, "MX Master 3S ");
}

TEST(ReceiverUseCasesEndToEndTest, OpensAndClosesThePairingLockAndUnpairsASlot) {
    SimulatedDevice d;
    auto receiver = sim::SimulatedReceiver::make(d.clock, Family::unifying);
    receiver->pair(2, makeMouse("M720 Triathlon", 0x405E, {0x0A, 0x0B, 0x0C, 0x0D}));
    receiver->pair(4, makeMouse("MX Master 3S", 0xB034, {0x12, 0xAB, 0x00, 0xFF}));
    d.open(receiver, unifyingMatch);
    const ManageReceiverPairingUseCase manage;
    int checks = 0;
    const HIDDeviceHandle::Preflight current = [&] { ++checks; };

    EXPECT_TRUE(d.run(manage.requestDeviceArrivalReport(*d.handle, current)));
    EXPECT_TRUE(d.run(manage.openPairingLock(*d.handle, 30, current)));
    EXPECT_TRUE(receiver->isPairingLockOpen());
    // closePairingLock takes no preflight, so it adds nothing to checks.
    EXPECT_TRUE(d.run(manage.closePairingLock(*d.handle)));
    EXPECT_FALSE(receiver->isPairingLockOpen());

    EXPECT_TRUE(d.run(manage.unpair(*d.handle, 2, current)));
    EXPECT_EQ(receiver->pairingRecord(2), std::nullopt);
    EXPECT_EQ(receiver->mouse(2), nullptr);
    EXPECT_TRUE(receiver->pairingRecord(4).has_value());
    EXPECT_FALSE(d.run(manage.unpair(*d.handle, 2, current))) << "the receiver refuses an empty slot";
    // The arrival report, the lock opening and both unpairs each ran the preflight once, including
    // the refused unpair, so the count is 4.
    EXPECT_EQ(checks, 4);
    EXPECT_EQ(d.run(ReadReceiverPairingInfoUseCase{}.allPairings(*d.handle, false)),
              (std::vector<ReceiverPairingInfo>{{4, 0xB034, "MX Master 3S", 2, "12AB00FF", 8}}));

    // A stale operation sends nothing: the lock stays closed and slot 4 stays paired.
    const HIDDeviceHandle::Preflight stale = [] { throw std::runtime_error("superseded"); };
    // The preflight's runtime_error is not what the caller sees; the use case reports it as
    // HIDAuthorizedReportNotSent.
    EXPECT_THROW(d.run(manage.openPairingLock(*d.handle, 30, stale)), HIDAuthorizedReportNotSent);
    EXPECT_THROW(d.run(manage.unpair(*d.handle, 4, stale)), HIDAuthorizedReportNotSent);
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_TRUE(receiver->pairingRecord(4).has_value());
}

TEST(ReceiverUseCasesEndToEndTest, ReadsTheNameOfAMouseBehindAReceiverAndOfABluetoothMouse) {
    {
        SCOPED_TRACE("receiver slot 3");
        SimulatedDevice d;
        auto receiver = sim::SimulatedReceiver::make(d.clock, Family::unifying);
        auto mouse = makeMouse("MX Master 3S for Business", 0xB034, {0, 0, 0, 3});
        receiver->pair(3, mouse);
        d.open(receiver, unifyingMatch);
        // The name feature's index comes from the simulated profile, not from discovery; the
        // dereference requires the default profile to hold feature 0x0005.
        const auto nameIndex = *mouse->profile().featureIndex(0x0005);
        EXPECT_EQ(d.run(ResolveDeviceNameUseCase{}.execute(*d.handle, 3, nameIndex)), "MX Master 3S for Business");
        // The 25-character name needs two chunk reads after the length read, so any extra exchange
        // would show up in this count.
        EXPECT_EQ(mouse->requestCount(), 3u) << "length and two chunks";

        mouse->setOnline(false); // asleep: the receiver answers for it
        // An offline mouse and an empty slot both give nullopt rather than an error.
        EXPECT_EQ(d.run(ResolveDeviceNameUseCase{}.execute(*d.handle, 3, nameIndex)), std::nullopt);
        EXPECT_EQ(d.run(ResolveDeviceNameUseCase{}.execute(*d.handle, 4, nameIndex)), std::nullopt) << "empty slot";
    }
    {
        SCOPED_TRACE("Bluetooth");
        SimulatedDevice d;
        auto mouse = makeMouse("MX Anywhere 3S", 0xB037, {0, 0, 0, 1});
        d.open(sim::SimulatedBluetoothMouse::make(d.clock, mouse), bluetoothMatch);
        const auto nameIndex = *mouse->profile().featureIndex(0x0005);
        // Over Bluetooth the same use case addresses the mouse at 0xFF, the index
        // FindBluetoothDeviceIndexUseCase returned above.
        EXPECT_EQ(d.run(ResolveDeviceNameUseCase{}.execute(*d.handle, 0xFF, nameIndex)), "MX Anywhere 3S");
    }
}

} // namespace
} // namespace korvel::receiver_use_cases_end_to_end_test

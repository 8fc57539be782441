/*
 * Drives a simulated receiver through HostSide, which writes HID++ reports and collects what comes
 * back, and checks exact bytes for registers, pairing, connection announcements, error answers,
 * latency and unplugging. Each fixture test starts from the constructor's state: notification
 * flags written, the default mouse paired in slot 2, and the host's queue emptied, so a test's
 * first take() only sees what that test caused. Delayed replies and time-outs are driven by the
 * VirtualClock given to the receiver, so in these tests they show up only after clock.advance. The
 * Bolt fixture reuses the same setup and only swaps the receiver family.
 */
#include "sim/SimulatedReceiver.h"
#include "tests/sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <stdexcept>
#include <thread>

namespace korvel::sim::simulated_receiver_test {
namespace {

using namespace testing;
using Family = SimulatedReceiver::Family;

// A receiver with the default mouse (wireless product 0xB034, kind 2, serial 12AB00FF,
// "MX Master 3S") paired in slot 2, asked to report connections as a host does (flags 0x000900).
class SimulatedReceiverTest : public ::testing::Test {
protected:
    // The family parameter exists so SimulatedBoltReceiverTest can run this same setup against a
    // Bolt receiver.
    explicit SimulatedReceiverTest(Family family = Family::unifying)
        : receiver(SimulatedReceiver::make(clock, family)),
          host(receiver) {
        // Written before pair() because, as ReportsConnectionsOnlyWhileTheWirelessFlagIsSet shows,
        // a receiver announces connections only while the wireless flag is set; the
        // acknowledgement that exchange returns is dropped.
        host.exchange(shortReport({0x10, 0xFF, 0x80, 0x00, 0x00, 0x09, 0x00}));
        receiver->pair(2, mouse);
        // Drains the slot 2 connection announcement so no test sees it in its first take().
        host.take();
    }

    // Members are initialized in declaration order, so clock and mouse exist before receiver is
    // made from clock and before the constructor body pairs mouse; host comes last because it
    // attaches to receiver.
    VirtualClock clock;
    std::shared_ptr<SimulatedMouse> mouse = SimulatedMouse::makeDefault();
    std::shared_ptr<SimulatedReceiver> receiver;
    HostSide host;
};

class SimulatedBoltReceiverTest : public SimulatedReceiverTest {
protected:
    SimulatedBoltReceiverTest() : SimulatedReceiverTest(Family::bolt) {}
};

// One long request for any slot: on slot 2 it reaches the mouse, on an empty or unreachable slot
// the receiver answers it itself with a short error report.
const auto getBattery = [](uint8_t slot) { return longReport({0x11, slot, 0x00, 0x01, 0x10, 0x04}); };

TEST_F(SimulatedReceiverTest, DescribesItsHIDPPInterface) {
    const auto& description = receiver->description();
    EXPECT_EQ(description.vendorID, 0x046D);
    EXPECT_EQ(description.productID, 0xC52B);
    EXPECT_EQ(description.transport, "USB");
    EXPECT_EQ(description.busType, 0x03);
    EXPECT_EQ(description.primaryUsagePage, 0xFF00u);
    EXPECT_EQ(description.primaryUsage, 0x01u);
    const auto& descriptor = description.reportDescriptor;
    // Vendor page 0xFF00 usage 1 with report 0x10 of 6 bytes, then report 0x11 of 19 bytes.
    const Bytes shortCollection = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x10, 0x75, 0x08, 0x95, 0x06};
    const Bytes longReportItems = {0x85, 0x11, 0x75, 0x08, 0x95, 0x13};
    // The descriptor must start with the short-report collection, while the long report's items
    // only have to appear somewhere in it.
    EXPECT_TRUE(std::equal(shortCollection.begin(), shortCollection.end(), descriptor.begin()));
    EXPECT_NE(std::search(descriptor.begin(), descriptor.end(), longReportItems.begin(), longReportItems.end()),
              descriptor.end());
}

TEST_F(SimulatedReceiverTest, AnswersAPairedMouseAndAnEmptySlotWithTheConfiguredCode) {
    // Slot 2 holds the mouse, so the request is forwarded and the device's long answer comes back
    // with the slot byte kept.
    EXPECT_EQ(host.exchange(getBattery(2)), std::vector<Bytes>{longReport({0x11, 0x02, 0x00, 0x01, 0x03, 0x00, 0x03})});
    // A short HID++ 2.0 request is answered long.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0x02, 0x00, 0x11, 0x00, 0x00, 0x33})),
              std::vector<Bytes>{longReport({0x11, 0x02, 0x00, 0x11, 0x04, 0x05, 0x33})});

    // Cases share one receiver and a setting persists into later cases, so the nullopt case must
    // come first to see the default code 0x08.
    const struct {
        const char* name;
        std::optional<uint8_t> setting;
        Bytes reply;
    } cases[] = {
        {"documented default", std::nullopt, shortReport({0x10, 0x03, 0x8F, 0x00, 0x01, 0x08, 0x00})},
        {"as real Unifying receivers answer", 0x09, shortReport({0x10, 0x03, 0x8F, 0x00, 0x01, 0x09, 0x00})},
        {"connection failed", 0x04, shortReport({0x10, 0x03, 0x8F, 0x00, 0x01, 0x04, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a setting leaves the code from the previous case in place; the reply's
        // sixth byte is the configured code, 0x08 by default, then 0x09, then 0x04.
        if (c.setting) receiver->setEmptySlotErrorCode(*c.setting);
        EXPECT_EQ(host.exchange(getBattery(3)), std::vector<Bytes>{c.reply});
    }
}

TEST_F(SimulatedReceiverTest, AnswersForASleepingMouseAsScripted) {
    mouse->setOnline(false);
    // Drains the link-down announcement that taking the mouse offline queues.
    host.take();
    const struct {
        const char* name;
        SimulatedReceiver::UnreachableAnswer answer;
        uint8_t code;
        std::vector<Bytes> replies;
    } cases[] = {
        {"resource error",
         SimulatedReceiver::UnreachableAnswer::error,
         0x09,
         {shortReport({0x10, 0x02, 0x8F, 0x00, 0x01, 0x09, 0x00})}},
        {"connection failed",
         SimulatedReceiver::UnreachableAnswer::error,
         0x04,
         {shortReport({0x10, 0x02, 0x8F, 0x00, 0x01, 0x04, 0x00})}},
        {"nothing", SimulatedReceiver::UnreachableAnswer::silence, 0x09, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        receiver->setUnreachableAnswer(c.answer);
        receiver->setUnreachableErrorCode(c.code);
        // With UnreachableAnswer::error the receiver answers for the slot with the configured
        // code; with silence, exchange returns nothing at all.
        EXPECT_EQ(host.exchange(getBattery(2)), c.replies);
        // Five seconds later still nothing may arrive, so neither answer form leaves a late report
        // behind.
        clock.advance(5s);
        EXPECT_TRUE(host.take().empty());
    }
    // The receiver answered for the offline mouse every time without forwarding a single request
    // to it.
    EXPECT_EQ(mouse->requestCount(), 0u);
}

TEST_F(SimulatedReceiverTest, AnswersUnifyingRegisters) {
    // Sub-registers follow the slot: pairing information is 0x20 plus slot minus one (slot 2 is
    // 0x21, empty slot 3 is 0x22), serial is 0x30-based and name 0x40-based; the pairing reply
    // carries the product 0xB034 big-endian as 0xB0, 0x34, and the name reply a length byte 0x0C
    // (12, the length of "MX Master 3S") before the text.
    const struct {
        const char* name;
        Bytes request;
        std::vector<Bytes> replies;
    } cases[] = {
        {"pairing information of slot 2 (sub-register 0x21)",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x21}),
         {longReport({0x11, 0xFF, 0x83, 0xB5, 0x21, 0x02, 0x08, 0xB0, 0x34, 0x00, 0x00, 0x02})}},
        {"serial of slot 2",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x31}),
         {longReport({0x11, 0xFF, 0x83, 0xB5, 0x31, 0x12, 0xAB, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x01})}},
        {"name of slot 2",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x41}),
         {longReport({0x11, 0xFF, 0x83, 0xB5, 0x41, 0x0C}, "MX Master 3S")}},
        {"pairing information of empty slot 3",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x22}),
         {shortReport({0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02})}},
        {"a Bolt sub-register",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x52}),
         {shortReport({0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02})}},
        {"connected devices",
         shortReport({0x10, 0xFF, 0x81, 0x02}),
         {shortReport({0x10, 0xFF, 0x81, 0x02, 0x00, 0x01})}},
        {"unknown register",
         shortReport({0x10, 0xFF, 0x81, 0xF1}),
         {shortReport({0x10, 0xFF, 0x8F, 0x81, 0xF1, 0x02})}},
        {"HID++ 2.0 to the receiver itself",
         longReport({0x11, 0xFF, 0x00, 0x11, 0x00, 0x00, 0x5A}),
         {shortReport({0x10, 0xFF, 0x8F, 0x00, 0x11, 0x01})}},
        {"device arrival request: acknowledged, then every paired device",
         shortReport({0x10, 0xFF, 0x80, 0x02, 0x02}),
         {shortReport({0x10, 0xFF, 0x80, 0x02}), shortReport({0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // exchange returns every report a request produced, in order, so the arrival case is
        // checked as the acknowledgement followed by one announcement per paired slot.
        EXPECT_EQ(host.exchange(c.request), c.replies);
    }
}

TEST_F(SimulatedBoltReceiverTest, AnswersBoltRegisters) {
    // A Bolt receiver describes itself with 0xC548 instead of the Unifying 0xC52B.
    EXPECT_EQ(receiver->description().productID, 0xC548);
    const struct {
        const char* name;
        Bytes request;
        // Bolt sub-registers are 0x50 plus slot (slot 2 is 0x52, slot 3 is 0x53) and names are
        // 0x60 plus slot, with a part number byte; the product comes little-endian as 0x34, 0xB0,
        // the serial 12 AB 00 FF right after it.
        std::vector<Bytes> replies;
    } cases[] = {
        {"pairing information of slot 2 (sub-register 0x52), product id little-endian",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x52}),
         {longReport({0x11, 0xFF, 0x83, 0xB5, 0x52, 0x02, 0x34, 0xB0, 0x12, 0xAB, 0x00, 0xFF})}},
        {"name of slot 2, part 1",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x62, 0x01}),
         {longReport({0x11, 0xFF, 0x83, 0xB5, 0x62, 0x01, 0x0C}, "MX Master 3S")}},
        {"empty slot 3",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x53}),
         {shortReport({0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02})}},
        {"a Unifying sub-register",
         shortReport({0x10, 0xFF, 0x83, 0xB5, 0x21}),
         {shortReport({0x10, 0xFF, 0x8F, 0x83, 0xB5, 0x02})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.exchange(c.request), c.replies);
    }
    mouse->setOnline(false);
    // A Bolt announcement carries 0x10 where Unifying ones carry 0x04; 0x42 marks the link lost
    // where 0x02 marks it up.
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x02, 0x41, 0x10, 0x42, 0x34, 0xB0})});
}

// The Bolt flow: discovery announces the waiting mouse in two parts, a pair request of its address
// asks for the passkey, and the passkey's ten bits clicked on the mouse pair it. Bolt has no 0xB2.
TEST_F(SimulatedBoltReceiverTest, DiscoversPairsWithAPasskeyAndUnpairsThroughItsOwnRegisters) {
    // Differs from the fixture mouse only in its wireless product, which shows up little-endian as
    // 0x82, 0x40 in the discovery parts, the pair request and the announcement.
    auto second = std::make_shared<SimulatedMouse>([] {
        auto profile = SimulatedMouseProfile::makeDefault();
        profile.wirelessProductID = 0x4082;
        return profile;
    }());
    // Both the lock-open and the unpair forms of register 0xB2 are refused with code 0x02 on Bolt.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x02})});
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x03, 0x02})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x02})});

    // Set before the discovery; the receiver reports these six digits when the pairing asks for
    // the passkey, and the clicks below must match them.
    receiver->setPasskey("000613");
    // Refused for now but not forgotten: the discovery started below announces this mouse in part0
    // and part1.
    EXPECT_EQ(receiver->offerForPairing(second), std::nullopt);
    EXPECT_TRUE(host.take().empty()) << "nothing announced before a discovery";
    // part0 holds the mouse's serial 12 AB 00 FF followed by its product 0x4082 as 0x82, 0x40;
    // part1 holds the name with length byte 0x0C.
    const Bytes part0 = longReport({0x11, 0xFF, 0x4F, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x12, 0xAB, 0x00, 0xFF,
                                    0x82, 0x40, 0x00, 0x00, 0x00});
    const Bytes part1 = longReport({0x11, 0xFF, 0x4F, 0x01, 0x00, 0x01, 0x0C}, "MX Master 3S");
    // 0x1E is the discovery's time-out; with 0x02 a discovery stops after 2 s, so this one lasts
    // 30 s. The reply is the acknowledgement, a 0x53 report, then both parts.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01})),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0xC0}), shortReport({0x10, 0xFF, 0x53, 0x00, 0x00}),
                                  part0, part1}));
    EXPECT_TRUE(receiver->isPairingLockOpen());

    // Another address is refused; the announced one stops the discovery and asks for the passkey.
    EXPECT_EQ(
        host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x12, 0xAB, 0x00, 0xFF, 0x34, 0xB0, 0x00, 0x0A})),
        std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x82, 0xC1, 0x03})});
    // Only this request's address bytes 0x82, 0x40 match part0; the one above with the fixture
    // mouse's 0x34, 0xB0 was refused with 0x03. The answer stops the discovery (0x53 with 0x01),
    // and its 0x4D report carries the passkey as six ASCII digits.
    EXPECT_EQ(
        host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x12, 0xAB, 0x00, 0xFF, 0x82, 0x40, 0x00, 0x0A})),
        (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x82, 0xC1}), shortReport({0x10, 0xFF, 0x53, 0x01, 0x00}),
                            shortReport({0x10, 0xFF, 0x54, 0x00, 0x00}),
                            longReport({0x11, 0xFF, 0x4D, 0x00, '0', '0', '0', '6', '1', '3'})}));
    EXPECT_TRUE(receiver->isPairingLockOpen());

    // 613 is 1001100101: right, left, left, right, right, left, left, right, left, right.
    EXPECT_TRUE(receiver->enterPasskeyClicks({true, false, false, true, true, false, false, true, false, true}));
    // Success ends the 0x54 report with 0x01 and is followed by the announcement of the new mouse
    // in slot 1.
    EXPECT_EQ(host.take(), (std::vector<Bytes>{longReport({0x11, 0xFF, 0x54, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0x01}),
                                               shortReport({0x10, 0x01, 0x41, 0x10, 0x02, 0x82, 0x40})}));
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_EQ(receiver->pairingRecord(1)->wirelessProductID, 0x4082);
    EXPECT_FALSE(receiver->enterPasskeyClicks({})) << "no pairing waits";

    // Bolt unpairs through register 0xC1 with 0x03 and the slot: acknowledged, then slot 1
    // announces 0x40.
    EXPECT_EQ(host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x03, 0x01})),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x82, 0xC1}), shortReport({0x10, 0x01, 0x40, 0x02})}));
    EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
    // The slot is empty now, so the same request is refused with code 0x08.
    EXPECT_EQ(host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x03, 0x01})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x82, 0xC1, 0x08})});
}

// Ten clicks carry ten bits: a passkey above 1023 cannot be clicked, not even its low bits.
TEST_F(SimulatedBoltReceiverTest, APasskeyAboveTenBitsCannotBeClicked) {
    // 654321 is 638 times 1024 plus 1009, and 1009 is the ten bits the clicks below enter.
    receiver->setPasskey("654321"); // low ten bits: 0b1111110001
    EXPECT_EQ(receiver->offerForPairing(mouse), std::nullopt);
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01}));
    // Pairs the fixture mouse's address, which the discovery announced because it was offered
    // first.
    host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x12, 0xAB, 0x00, 0xFF, 0x34, 0xB0, 0x00, 0x0A}));
    host.take();
    EXPECT_TRUE(receiver->enterPasskeyClicks({true, true, true, true, true, true, false, false, false, true}));
    // A failed pairing reports 0x54 with 0x02 and adds no record.
    EXPECT_EQ(host.take(), std::vector<Bytes>{longReport({0x11, 0xFF, 0x54, 0x02, 0x02})}) << "the pairing failed";
    EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
}

TEST_F(SimulatedBoltReceiverTest, ADiscoveryOrPairingEndsByTimeOutCancelWrongClicksOrScript) {
    const Bytes pairDefault =
        longReport({0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x12, 0xAB, 0x00, 0xFF, 0x34, 0xB0, 0x00, 0x0A});
    const Bytes discoveryStopped = shortReport({0x10, 0xFF, 0x53, 0x01, 0x00});
    const Bytes failed = longReport({0x11, 0xFF, 0x54, 0x02, 0x02});

    // 0x02 gives a 2 s discovery, so advancing 2 s yields exactly one stop report.
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x02, 0x01}));
    clock.advance(2s);
    EXPECT_EQ(host.take(), std::vector<Bytes>{discoveryStopped});
    EXPECT_FALSE(receiver->isPairingLockOpen());

    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01}));
    // 0x00, 0x02 cancels the running discovery: acknowledgement, then the stop report at once.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x00, 0x02})),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0xC0}), discoveryStopped}));
    clock.advance(60s);
    EXPECT_TRUE(host.take().empty()) << "a cancelled discovery does not time out";

    // A mouse offered during a discovery is announced at once; a pairing can be cancelled.
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01}));
    // With a discovery running the offer is announced immediately, as the two parts counted below.
    receiver->offerForPairing(SimulatedMouse::makeDefault());
    EXPECT_EQ(host.take().size(), 2u);
    host.exchange(pairDefault);
    // The same address with 0x02 in place of 0x01 cancels the waiting pairing: only an
    // acknowledgement, no 0x54 report, and no clicks are awaited afterwards.
    EXPECT_EQ(host.exchange(longReport({0x11, 0xFF, 0x82, 0xC1, 0x02, 0x00, 0x12, 0xAB, 0x00, 0xFF, 0x34, 0xB0})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x82, 0xC1})});
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_FALSE(receiver->enterPasskeyClicks({}));

    // Wrong clicks fail the pairing, and so does a scripted device time-out.
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01}));
    // Drains what the new discovery queued, so the next take() holds only the pairing outcome.
    host.take();
    host.exchange(pairDefault);
    // Ten rights do not match the receiver's passkey here, so the pairing fails with code 0x02.
    EXPECT_TRUE(receiver->enterPasskeyClicks(std::vector<bool>(10, true)));
    EXPECT_EQ(host.take(), std::vector<Bytes>{failed});
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xC0, 0x1E, 0x01}));
    receiver->offerForPairing(SimulatedMouse::makeDefault());
    host.take();
    host.exchange(pairDefault);
    // failPairing ends the waiting pairing with the given code, which becomes the last byte of the
    // 0x54 report, 0x01 here against 0x02 for wrong clicks.
    EXPECT_TRUE(receiver->failPairing(0x01));
    EXPECT_EQ(host.take(), std::vector<Bytes>{longReport({0x11, 0xFF, 0x54, 0x02, 0x01})});
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
}

TEST_F(SimulatedReceiverTest, PairsWhileTheLockIsOpenAndUnpairs) {
    auto second = std::make_shared<SimulatedMouse>([] {
        auto profile = SimulatedMouseProfile::makeDefault();
        profile.wirelessProductID = 0x4082;
        return profile;
    }());
    // A Unifying receiver refuses an offer while its lock is closed.
    EXPECT_EQ(receiver->offerForPairing(second), std::nullopt) << "lock closed";

    // Opens the lock for 0x1E; the reply is the acknowledgement plus a 0x4A report with 0x01 for
    // lock open.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E})),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0xB2}), shortReport({0x10, 0xFF, 0x4A, 0x01})}));
    EXPECT_TRUE(receiver->isPairingLockOpen());
    // With the lock open the offer pairs right away and returns the slot it used.
    EXPECT_EQ(receiver->offerForPairing(second), 1);
    // The lock closes with 0x4A 0x00 and a reason byte: 0x00 after a pairing, 0x01 after its
    // time-out, 0x03 when the receiver is full.
    EXPECT_EQ(host.take(), (std::vector<Bytes>{shortReport({0x10, 0x01, 0x41, 0x04, 0x02, 0x82, 0x40}),
                                               shortReport({0x10, 0xFF, 0x4A, 0x00, 0x00})}));
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_EQ(receiver->pairingRecord(1)->wirelessProductID, 0x4082);
    // The new slot answers like the fixture's, since both mice run the default profile.
    EXPECT_EQ(host.exchange(getBattery(1)), std::vector<Bytes>{longReport({0x11, 0x01, 0x00, 0x01, 0x03, 0x00, 0x03})});

    // Unpairing slot 1 over HID++: acknowledged, announced, and the slot is empty again.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x03, 0x01})),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0xB2}), shortReport({0x10, 0x01, 0x40, 0x02})}));
    // Afterwards the slot is empty, so a battery request gets the receiver's default code 0x08.
    EXPECT_EQ(receiver->pairingRecord(1), std::nullopt);
    EXPECT_EQ(host.exchange(getBattery(1)), std::vector<Bytes>{shortReport({0x10, 0x01, 0x8F, 0x00, 0x01, 0x08})});
    // Unpairing the same empty slot again is refused with 0x08.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x03, 0x01})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x08})});

    // Scripted unpairing of slot 2.
    EXPECT_TRUE(receiver->unpair(2));
    // A scripted unpair announces the same 0x40 report as one over HID++, but with no
    // acknowledgement before it.
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x02, 0x40, 0x02})});
    // unpair() reports false for a slot that is already empty.
    EXPECT_FALSE(receiver->unpair(2));
    EXPECT_FALSE(mouse->pressControls({0xC3})) << "an unpaired mouse reaches no host";
    // Slots 1 to 6 are accepted in this file; slot 7 throws.
    EXPECT_THROW(receiver->pair(7, mouse), std::invalid_argument);
}

// Refused register writes answer 0x8F and change nothing; reads and later writes are unaffected.
TEST_F(SimulatedReceiverTest, RefusesTheNextRegisterWritesAsScripted) {
    const auto unpairSlot2 = shortReport({0x10, 0xFF, 0x80, 0xB2, 0x03, 0x02});
    const auto openLock = shortReport({0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E});
    // Refuses the next two register writes with code 0x04; reads in between do not use up the
    // count.
    receiver->failNextRegisterWrites(0x04, 2);
    EXPECT_EQ(host.exchange(unpairSlot2), std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x04})});
    // A read between the two refused writes is answered normally and is not counted as a write.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x81, 0x02})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x81, 0x02, 0x00, 0x01, 0x00})});
    EXPECT_EQ(host.exchange(openLock), std::vector<Bytes>{shortReport({0x10, 0xFF, 0x8F, 0x80, 0xB2, 0x04})});
    // The refused unpair left slot 2 paired and the refused lock-open left the lock closed.
    EXPECT_TRUE(receiver->pairingRecord(2).has_value());
    EXPECT_FALSE(receiver->isPairingLockOpen());

    // The third write is past the count of two and goes through: acknowledged and the slot
    // announced as unpaired.
    EXPECT_EQ(host.exchange(unpairSlot2),
              (std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0xB2}), shortReport({0x10, 0x02, 0x40, 0x02})}));
    EXPECT_EQ(receiver->pairingRecord(2), std::nullopt);
}

TEST_F(SimulatedReceiverTest, ClosesTheLockWhenItTimesOutOrTheReceiverIsFull) {
    // Opens the lock for 0x02, that is 2 s.
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x02}));
    // At 1999 ms the lock is still open; it closes at exactly 2000 ms, with reason 0x01.
    clock.advance(1999ms);
    EXPECT_TRUE(receiver->isPairingLockOpen());
    clock.advance(1ms);
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0xFF, 0x4A, 0x00, 0x01})});
    EXPECT_FALSE(receiver->isPairingLockOpen());

    // Together with slot 2 these fill all six slots.
    for (uint8_t slot : {1, 3, 4, 5, 6}) receiver->pair(slot, SimulatedMouse::makeDefault());
    host.exchange(shortReport({0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x1E}));
    // A full receiver refuses the offer and closes the lock at once with reason 0x03.
    EXPECT_EQ(receiver->offerForPairing(SimulatedMouse::makeDefault()), std::nullopt);
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0xFF, 0x4A, 0x00, 0x03})});
    // The lock's 30 s time-out does not fire once it has closed for being full.
    clock.advance(60s);
    EXPECT_TRUE(host.take().empty()) << "a closed lock does not time out again";
}

TEST_F(SimulatedReceiverTest, AnnouncesConnectionsAndForwardsNotifications) {
    mouse->setOnline(false);
    // Going offline and back yields two announcements that differ only in 0x42 versus 0x02.
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x02, 0x41, 0x04, 0x42, 0x34, 0xB0})});
    mouse->setOnline(true);
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0})});

    auto state = mouse->state();
    // Only a diverted control is reported: the press arrives as a long report from slot 2 carrying
    // 0xC3.
    state.controls[0xC3].diverted = true;
    mouse->setState(state);
    EXPECT_TRUE(mouse->pressControls({0xC3}));
    EXPECT_EQ(host.take(), std::vector<Bytes>{longReport({0x11, 0x02, 0x04, 0x00, 0x00, 0xC3})});

    // A paired device that never answers: known to the receiver, unreachable.
    receiver->setPairingRecord(4, {0x4082, 2, {1, 2, 3, 4}, "M720", 8});
    // A record without a device is unreachable: the receiver answers 0x09, not the 0x08 of an
    // empty slot.
    EXPECT_EQ(host.exchange(getBattery(4)), std::vector<Bytes>{shortReport({0x10, 0x04, 0x8F, 0x00, 0x01, 0x09})});
    // Slot 4's pairing information is 0x23, and the record's product 0x4082 comes big-endian as
    // 0x40, 0x82.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x83, 0xB5, 0x23})),
              std::vector<Bytes>{longReport({0x11, 0xFF, 0x83, 0xB5, 0x23, 0x04, 0x08, 0x40, 0x82, 0x00, 0x00, 0x02})});
}

// A receiver declares a link lost only after its time-out: a mouse back sooner is reported only as
// a link-up, as a short off/on or a wake from deep sleep reaches a real host.
TEST_F(SimulatedReceiverTest, ReportsOnlyTheLinkUpOfAMouseBackWithinTheLinkTimeOut) {
    // Sets the link-loss time-out to 2 s, so a mouse back after 1999 ms yields only a link-up, but
    // one away for 20 s yields a down report once 2 s have passed, then the up.
    receiver->setLinkLossTimeout(2s);
    const auto up = shortReport({0x10, 0x02, 0x41, 0x04, 0x02, 0x34, 0xB0});
    const auto down = shortReport({0x10, 0x02, 0x41, 0x04, 0x42, 0x34, 0xB0});
    const struct {
        const char* name;
        Duration off;
        std::vector<Bytes> reported;
    } cases[] = {
        {"back after 0.3 s", 300ms, {up}},
        {"back just before the time-out", 1999ms, {up}},
        {"away past the time-out", 20s, {down, up}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mouse->setOnline(false);
        clock.advance(c.off);
        mouse->setOnline(true);
        EXPECT_EQ(host.take(), c.reported);
        // Five more seconds show that a down report scheduled while the mouse was away does not
        // fire once it is back.
        clock.advance(5s);
        EXPECT_TRUE(host.take().empty()) << "a link that came back is not reported lost later";
    }
    // Even a 300 ms absence reset the mouse's state to its initial state.
    EXPECT_EQ(mouse->state(), mouse->profile().initialState()) << "switched off all the same";
}

// A receiver at power-up reports no connection until its host sets the wireless notification flag.
TEST(SimulatedReceiverNotificationFlagsTest, ReportsConnectionsOnlyWhileTheWirelessFlagIsSet) {
    // Built by hand rather than with the fixture so no notification flags are ever written.
    VirtualClock clock;
    const auto receiver = SimulatedReceiver::make(clock, Family::bolt);
    HostSide host(receiver);
    const auto mouse = SimulatedMouse::makeDefault();
    receiver->pair(2, mouse);
    // A receiver at power-up reads back all-zero flags.
    EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x81, 0x00})),
              std::vector<Bytes>{shortReport({0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00})});
    mouse->setOnline(false);
    mouse->setOnline(true);
    // The arrival request is acknowledged but announces no device while the flags are zero.
    EXPECT_TRUE(host.exchange(shortReport({0x10, 0xFF, 0x80, 0x02, 0x02})) ==
                std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0x02})})
        << "no connection reported, not even on request";

    // Cases run in order on one receiver, each overwriting the flags; both reporting cases have
    // bit 0x01 set in the middle byte (0x09, 0x01), the silent one has 0x00 there.
    const struct {
        const char* name;
        Bytes flags;
        bool reports;
    } cases[] = {
        {"wireless and software present", {0x00, 0x09, 0x00}, true},
        {"battery status only", {0x10, 0x00, 0x00}, false},
        {"wireless among others", {0x10, 0x01, 0x00}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x80, 0x00, c.flags[0], c.flags[1], c.flags[2]})),
                  std::vector<Bytes>{shortReport({0x10, 0xFF, 0x80, 0x00})});
        // Reading the register returns exactly the three bytes just written.
        EXPECT_EQ(host.exchange(shortReport({0x10, 0xFF, 0x81, 0x00})),
                  std::vector<Bytes>{shortReport({0x10, 0xFF, 0x81, 0x00, c.flags[0], c.flags[1], c.flags[2]})});
        mouse->setOnline(false);
        const auto off = host.take();
        EXPECT_EQ(off.size(), c.reports ? 1u : 0u);
        mouse->setOnline(true);
        const auto on = host.take();
        // When reported, the link-up is Bolt's form with 0x10 in the fourth byte.
        EXPECT_EQ(on, c.reports ? std::vector<Bytes>{shortReport({0x10, 0x02, 0x41, 0x10, 0x02, 0x34, 0xB0})}
                                : std::vector<Bytes>{});
    }
}

// Switched off and on, a mouse forgets what only lives while it is powered; one with 0x1D4B asks
// to be configured again right after the receiver announced it.
TEST_F(SimulatedReceiverTest, AMouseForgetsItsSettingsWhenSwitchedOffAndAsksForThemBack) {
    const auto profile = SimulatedMouseProfile::makeDefault().withFeature(0x1D4B);
    const auto asking = std::make_shared<SimulatedMouse>(profile);
    // Pairing in slot 3 announces it; take() drains that.
    receiver->pair(3, asking);
    host.take();
    auto changed = asking->state();
    changed.dpi = 3200;
    changed.reportIntervalMilliseconds = 1;
    changed.onboardMode = 2;
    changed.controls[0x53].diverted = true;
    // The battery is the one field the switch-off keeps, as the expected state below shows.
    changed.batteryPercent = 42;
    asking->setState(changed);

    asking->setOnline(false);
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x03, 0x41, 0x04, 0x42, 0x34, 0xB0})});
    asking->setOnline(true);
    const uint8_t index = *profile.featureIndex(0x1D4B);
    // The link-up comes first, then a long report from slot 3 at the index of feature 0x1D4B.
    EXPECT_EQ(host.take(), (std::vector<Bytes>{shortReport({0x10, 0x03, 0x41, 0x04, 0x02, 0x34, 0xB0}),
                                               longReport({0x11, 0x03, index, 0x00, 0x01, 0x01, 0x01})}));
    auto expected = profile.initialState();
    expected.batteryPercent = 42;
    EXPECT_EQ(asking->state(), expected) << "the battery stays as it was";

    mouse->setOnline(false);
    mouse->setOnline(true);
    // The fixture mouse yields only its down and up announcements.
    EXPECT_EQ(host.take().size(), 2u) << "a mouse without 0x1D4B asks for nothing";
}

// A mouse whose request comes late asks only when told to, and never while away.
TEST_F(SimulatedReceiverTest, AMouseCanAskToBeConfiguredLate) {
    const auto profile = SimulatedMouseProfile::makeDefault().withFeature(0x1D4B);
    const auto asking = std::make_shared<SimulatedMouse>(profile);
    receiver->pair(3, asking);
    host.take();
    // Disables the request after a link-up, so only requestReconfiguration() sends it.
    asking->setRequestsReconfigurationOnReconnect(false);
    asking->setOnline(false);
    asking->setOnline(true);
    EXPECT_EQ(host.take().size(), 2u) << "the link only";
    const uint8_t index = *profile.featureIndex(0x1D4B);
    // Sends the same report a reconnect would have sent, on demand.
    EXPECT_TRUE(asking->requestReconfiguration());
    EXPECT_EQ(host.take(), std::vector<Bytes>{longReport({0x11, 0x03, index, 0x00, 0x01, 0x01, 0x01})});
    asking->setOnline(false);
    host.take();
    // An offline mouse sends nothing and returns false; a mouse without 0x1D4B returns false too.
    EXPECT_FALSE(asking->requestReconfiguration()) << "away";
    EXPECT_FALSE(mouse->requestReconfiguration()) << "no 0x1D4B";
    EXPECT_TRUE(host.take().empty());
}

TEST_F(SimulatedReceiverTest, DelaysRepliesAndDropsThemWhenUnplugged) {
    // Slot 3 is empty, so the receiver answers it after 20 ms; the mouse's reply for slot 2
    // arrives at 40 ms in total, not 60, so the latencies do not add up here.
    receiver->setLatency(20ms);
    mouse->setLatency(40ms);
    // Both exchanges return nothing at once because every reply is delayed.
    EXPECT_TRUE(host.exchange(getBattery(3)).empty());
    EXPECT_TRUE(host.exchange(getBattery(2)).empty());
    clock.advance(20ms);
    EXPECT_EQ(host.take(), std::vector<Bytes>{shortReport({0x10, 0x03, 0x8F, 0x00, 0x01, 0x08})});
    clock.advance(20ms);
    EXPECT_EQ(host.take(), std::vector<Bytes>{longReport({0x11, 0x02, 0x00, 0x01, 0x03, 0x00, 0x03})});

    // The write is accepted; unplugging before the reply is due drops it, so nothing arrives even
    // a second later.
    EXPECT_TRUE(host.write(getBattery(2)));
    host.bus.unplug(receiver);
    clock.advance(1s);
    EXPECT_TRUE(host.take().empty());
}

// A test sees each request before the device does; unplugging there loses the request.
TEST_F(SimulatedReceiverTest, ShowsRequestsFirstAndLosesThoseItsObserverUnplugsFor) {
    std::vector<Bytes> seen;
    // Called with each output report before the device handles it.
    receiver->setOutputReportObserver([&](std::span<const uint8_t> report) {
        seen.emplace_back(report.begin(), report.end());
        // Unplugs on a request for slot 3 from inside the observer, before the receiver handles
        // it.
        if (report[1] == 3) host.bus.unplug(receiver);
    });
    EXPECT_EQ(host.exchange(getBattery(2)), std::vector<Bytes>{longReport({0x11, 0x02, 0x00, 0x01, 0x03, 0x00, 0x03})});
    EXPECT_EQ(mouse->requestCount(), 1u);
    // The write fails because the observer unplugged the receiver.
    EXPECT_FALSE(host.write(getBattery(3)));
    EXPECT_TRUE(host.take().empty());
    // The observer saw both requests, the lost one included.
    EXPECT_EQ(seen, (std::vector<Bytes>{getBattery(2), getBattery(3)}));

    // Unplugged, nothing is shown; without an observer, requests go straight to the device.
    EXPECT_FALSE(host.write(getBattery(2)));
    // Clears the observer; requests now go straight to the device.
    receiver->setOutputReportObserver(nullptr);
    host.bus.plug(receiver);
    EXPECT_EQ(host.exchange(getBattery(2)).size(), 1u);
    // Neither the write while unplugged nor the one after clearing the observer was shown.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(mouse->requestCount(), 2u);
}

// A host holds the endpoint open while its input report handler is set.
TEST_F(SimulatedReceiverTest, SaysWhetherAHostHoldsItOpen) {
    // The fixture's HostSide installed an input report handler.
    EXPECT_TRUE(receiver->hasInputReportHandler());
    receiver->setInputReportHandler(nullptr);
    EXPECT_FALSE(receiver->hasInputReportHandler());
}

// Writes on one thread while another runs the clock's timers, as the timer thread does.
TEST_F(SimulatedReceiverTest, DeliversDelayedRepliesFromAnotherThread) {
    mouse->setLatency(1ms);
    receiver->setLatency(1ms);
    constexpr int requests = 200;
    std::atomic<bool> writing{true};
    // Advances the clock on a second thread while this one writes, so delayed replies are
    // delivered concurrently with new requests.
    std::thread timers([&] {
        while (writing.load()) clock.advance(1ms);
    });
    for (int i = 0; i < requests; ++i) {
        host.write(getBattery(i % 2 == 0 ? 2 : 3));
        // The mouse goes online at i 0 and 100 and offline at 50 and 150, so requests for slot 2
        // meet both a forwarding and an unreachable receiver, each answered once.
        if (i % 50 == 0) mouse->setOnline(i % 100 == 0);
    }
    writing = false;
    timers.join();
    // After the timer thread stops, one more second delivers every reply still pending.
    clock.advance(1s);
    const auto reports = host.take();
    // Reports with 0x41 in the third byte are the announcements from the online toggles;
    // everything else must be one reply per request, 200 in all.
    const auto replies = std::count_if(reports.begin(), reports.end(), [](const Bytes& r) { return r[2] != 0x41; });
    EXPECT_EQ(replies, requests);
}

} // namespace
} // namespace korvel::sim::simulated_receiver_test

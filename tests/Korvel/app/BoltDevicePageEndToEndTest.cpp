// The Device page over a simulated Bolt receiver: Pair Device runs the receiver's discovery and
// shows the passkey as clicks, and the mice behind a receiver show their own wireless product ids.
#include "tests/Korvel/app/DevicePageDriver.h"

#include "hidpp/BoltPairing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvel::bolt_device_page_end_to_end_test {
namespace {

using testing::labelNamed;
using testing::menuItem;
using testing::receiverMenuButton;

// This is an empty subclass of the shared simulated-page fixture. The last test uses it directly,
// so that test runs on the base fixture's receiver rather than on the Bolt one.
class DevicePageFixture : public testing::SimulatedDevicePageFixture {};

// The same two mice, paired to a Bolt receiver instead.
class BoltDevicePageTest : public DevicePageFixture {
protected:
    // The base fixture's receiver has both mice in slots 1 and 2. They are unpaired there and
    // paired again on a new Bolt-family receiver that runs on the same clock. The passkey is fixed
    // so that the click instruction and the clicks entered later can be derived from it.
    BoltDevicePageTest() {
        receiver->unpair(1);
        receiver->unpair(2);
        receiver = sim::SimulatedReceiver::make(harness.platform.clock, sim::SimulatedReceiver::Family::bolt);
        receiver->pair(1, firstMouse);
        receiver->pair(2, secondMouse);
        receiver->setPasskey("000613");
    }

    // This is a third mouse, with its own name, wireless product id 0xB037 and serial. It is
    // offered while the receiver discovers, and with slots 1 and 2 taken it is expected to land in
    // slot 3.
    std::shared_ptr<sim::SimulatedMouse> newcomer = [] {
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        profile.name = "MX Anywhere 3";
        profile.wirelessProductID = 0xB037;
        profile.serial = {0x33, 0x44, 0x55, 0x66};
        return std::make_shared<sim::SimulatedMouse>(profile);
    }();
};

TEST_F(BoltDevicePageTest, PairDeviceShowsThePasskeyAsClicksUntilTheMouseIsPaired) {
    startWithDeviceReady();
    auto& device = showDevicePage();
    // The receiver menu appears only once the page knows a receiver, so it is polled for before
    // its items are read.
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) != nullptr; }));
    auto* pair = menuItem(*receiverMenuButton(device), "Pair Device");
    ASSERT_NE(pair, nullptr);
    pair->trigger();
    ASSERT_TRUE(runUntil([&] { return receiver->isPairingLockOpen(); })) << "the receiver discovers";
    // The prompt exists only once the receiver has found a device to pair with.
    EXPECT_EQ(labelNamed(device, "receiverPairingPrompt"), nullptr) << "no passkey before a device is found";

    receiver->offerForPairing(newcomer);
    // This is the exact sentence the page must build from the receiver's passkey and the
    // newcomer's name. Any change in wording or order fails the runUntil below.
    const QString instruction = "Click right, left, left, right, right, left, left, right, left, right then both "
                                "buttons on MX Anywhere 3";
    ASSERT_TRUE(runUntil([&] {
        auto* prompt = labelNamed(device, "receiverPairingPrompt");
        return prompt && prompt->text() == instruction;
    })) << "the passkey shows as clicks";
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-bolt-passkey"));

    // The clicks are derived from the same passkey the receiver was given. They are copied into a
    // vector of bool, the form enterPasskeyClicks takes.
    const auto clicks = BoltPairing::passkeyClicks("000613");
    ASSERT_TRUE(clicks);
    EXPECT_TRUE(receiver->enterPasskeyClicks(std::vector<bool>(clicks->begin(), clicks->end())));
    // Slot 3 is the first slot left free after slots 1 and 2, so a completed pairing shows there.
    ASSERT_TRUE(runUntil([&] { return targetNodeInSlot(3).has_value(); })) << "the new slot shows";
    // The pairing record keeps the newcomer's own wireless product id.
    EXPECT_EQ(receiver->pairingRecord(3)->wirelessProductID, 0xB037);
    EXPECT_TRUE(runUntil([&] { return labelNamed(device, "receiverPairingPrompt") == nullptr; }));
    // A completed pairing leaves no runtime error behind, so the page shows no error banner.
    EXPECT_EQ(state->device()->runtimeError(), std::nullopt);
}

TEST_F(BoltDevicePageTest, AFailedPairingShowsOnTheActiveCard) {
    startWithDeviceReady();
    auto& device = showDevicePage();
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) != nullptr; }));
    menuItem(*receiverMenuButton(device), "Pair Device")->trigger();
    ASSERT_TRUE(runUntil([&] { return receiver->isPairingLockOpen(); }));
    receiver->offerForPairing(newcomer);
    ASSERT_TRUE(runUntil([&] { return labelNamed(device, "receiverPairingPrompt") != nullptr; }));

    // The receiver ends the pairing with code 0x01. The card must show exactly the text asserted
    // below for that code.
    receiver->failPairing(0x01);
    ASSERT_TRUE(runUntil([&] {
        const auto* failure = labelNamed(device, "receiverPairingFailure");
        return failure && failure->text().toStdString() == "Pairing failed: The device did not answer in time.";
    })) << "the card says how the pairing ended";
    EXPECT_TRUE(runUntil([&] { return labelNamed(device, "receiverPairingPrompt") == nullptr; }));
    // A pairing failure is reported on the card only; it does not become a device runtime error.
    EXPECT_EQ(state->device()->runtimeError(), std::nullopt);
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-bolt-pairing-failed"));
    // No record is created in slot 3 after a failed pairing.
    EXPECT_EQ(receiver->pairingRecord(3), std::nullopt);
}

// A mouse behind a receiver is the wireless product its slot names: the MX Master 3S of slot 1 is
// 0xB034 there, not the device table's Bluetooth 0xB02F, and no Bluetooth entry stands beside it.
TEST_F(DevicePageFixture, AReceiverMouseShowsItsWirelessIdAndNoBluetoothCard) {
    startWithDeviceReady();
    const auto slot1 = targetNodeInSlot(1);
    ASSERT_TRUE(slot1);
    // The selection goes through the application state, and runUntil waits until slot 1 is active
    // and the device is ready before the page is built.
    completion(state->selectDeviceTarget(*slot1));
    ASSERT_TRUE(runUntil([&] { return activeSlot() == 1 && deviceReady(); }));
    auto& device = showDevicePage();
    // The subtitle joins the transport and the id with a middle dot, so the expected string is
    // built from UTF-8.
    const QString subtitle = QString::fromUtf8("USB receiver \u00B7 0xB034");
    EXPECT_TRUE(runUntil([&] {
        auto* label = labelNamed(device, "activeDeviceSubtitle");
        return label && label->text() == subtitle;
    })) << "the wireless id shows";
    // Every device the runtime lists is checked, and the failure message names the device that
    // broke the rule.
    for (const auto& listed : state->deviceRuntime()->devices()) {
        EXPECT_NE(listed.productID, 0xB02F) << listed.name;
        EXPECT_NE(listed.connectionType, "bluetooth") << listed.name;
    }
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-receiver-mouse-wireless-id"));
}

} // namespace
} // namespace korvel::bolt_device_page_end_to_end_test

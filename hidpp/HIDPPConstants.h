#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace korvel {

// Fixed knowledge about Logitech hardware: report ids and lengths, the vendor id, the HID++ feature ids,
// the Bluetooth HID++ collection and the receiver product ids with their display names.
struct HIDPPConstants {
    static constexpr uint8_t longReportID = 0x11;
    static constexpr int longReportLength = 20;
    static constexpr int longReportParameterCount = 16;
    static constexpr uint16_t vendorID = 0x046D;
    // The receiver itself, or a mouse connected directly over Bluetooth Low Energy.
    static constexpr uint8_t defaultDeviceIndex = 0xFF;
    static constexpr uint16_t bluetoothHIDPPUsagePage = 0xFF43;
    static constexpr uint16_t bluetoothHIDPPUsage = 0x0202;
    static constexpr uint16_t lightspeedReceiverProductID = 0xC547;
    static constexpr uint16_t boltReceiverProductID = 0xC548;

    // HID++ 2.0 feature ids.
    static constexpr uint16_t rootFeatureID = 0x0000;
    static constexpr uint16_t featureSetFeatureID = 0x0001;
    static constexpr uint16_t deviceNameFeatureID = 0x0005;
    static constexpr uint16_t batteryFeatureID = 0x1004;
    static constexpr uint16_t reprogrammableControlsFeatureID = 0x1B04;
    static constexpr uint16_t smartShiftFeatureID = 0x2110;
    static constexpr uint16_t hiResScrollingFeatureID = 0x2120;
    static constexpr uint16_t hiResWheelFeatureID = 0x2121;
    static constexpr uint16_t lowResWheelFeatureID = 0x2130;
    static constexpr uint16_t mousePointerFeatureID = 0x2200;
    static constexpr uint16_t adjustableDPIFeatureID = 0x2201;
    static constexpr uint16_t reportRateFeatureID = 0x8060;
    static constexpr uint16_t extendedReportRateFeatureID = 0x8061;
    static constexpr uint16_t onboardProfilesFeatureID = 0x8100;

    // Receiver product ids; built once on first use (thread-safe), never changed.
    static const std::set<uint16_t>& lightspeedReceiverProductIDs();
    static const std::set<uint16_t>& unifyingReceiverProductIDs();
    static const std::set<uint16_t>& receiverProductIDs();
    // The union of the Bolt receiver and the three sets above: 23 product ids.
    static const std::set<uint16_t>& knownReceiverProductIDs();

    // Bolt, then LIGHTSPEED, Unifying, generic; none for any other product id.
    static std::optional<std::string> receiverName(uint16_t productID);
    static bool isBoltReceiver(uint16_t productID) { return productID == boltReceiverProductID; }
    static bool isKnownReceiver(uint16_t productID) { return knownReceiverProductIDs().contains(productID); }
};

} // namespace korvel

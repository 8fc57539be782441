/*
 * Puts a SimulatedMouse behind a Bluetooth Low Energy HID endpoint. describe derives the
 * endpoint's description from the mouse's profile before the base is built, and make links the
 * mouse back to the endpoint as its host. Long reports the host writes at index 0xFF go to the
 * mouse's answer. The mouse's own notifications go up as input reports relabeled with that index.
 */
#include "sim/SimulatedBluetoothMouse.h"

#include "sim/HIDPPReportBytes.h"
#include "sim/SimulatedReportDescriptors.h"

#include <cstdio>
#include <stdexcept>

namespace korvel::sim {

namespace {

HIDEndpointDescription describe(const SimulatedMouseProfile& profile, uint64_t locationID) {
    HIDEndpointDescription description;
    description.productID = profile.bluetoothProductID;
    description.product = profile.name;
    description.busType = 0x05;
    description.transport = "Bluetooth Low Energy";
    description.primaryUsagePage = 0x01;
    description.primaryUsage = 0x02;
    description.deviceUsagePairs = {{0x01, 0x02}, {0xFF43, 0x0202}};
    // Over Bluetooth the serial number is the device's address.
    const auto& serial = profile.serial;
    char address[18];
    // Four serial bytes, two hex digits each after the fixed prefix, make 17 characters; the array
    // holds those and the terminator.
    std::snprintf(address, sizeof address, "d4:3f:%02x:%02x:%02x:%02x", serial[0], serial[1], serial[2], serial[3]);
    description.serialNumber = address;
    description.locationID = locationID;
    description.reportDescriptor = SimulatedReportDescriptors::bluetoothMouse();
    return description;
}

const std::shared_ptr<SimulatedMouse>& checked(const std::shared_ptr<SimulatedMouse>& mouse) {
    if (!mouse) throw std::invalid_argument("no mouse behind the Bluetooth endpoint");
    // Runs in the initializer list before describe reads the profile, so a null mouse throws
    // instead of being dereferenced.
    return mouse;
}

} // namespace

std::shared_ptr<SimulatedBluetoothMouse>
SimulatedBluetoothMouse::make(Clock& clock, std::shared_ptr<SimulatedMouse> mouse, uint64_t locationID) {
    auto endpoint = std::make_shared<SimulatedBluetoothMouse>(clock, std::move(mouse), locationID);
    // The host link is set only once make_shared has returned, because shared_from_this cannot be
    // used while the constructor runs.
    endpoint->mouse_->setHost(endpoint);
    return endpoint;
}

SimulatedBluetoothMouse::SimulatedBluetoothMouse(Clock& clock, std::shared_ptr<SimulatedMouse> mouse,
                                                 uint64_t locationID)
    : SimulatedHIDEndpoint(describe(checked(mouse)->profile(), locationID)),
      clock_(clock),
      mouse_(std::move(mouse)) {}

void SimulatedBluetoothMouse::mouseDidNotify(const SimulatedMouse&, std::vector<uint8_t> report) {
    if (report.size() < 2) return;
    // Notifications always leave with index 0xFF, whatever byte 1 the mouse wrote; reports too
    // short to hold an index are dropped.
    report[1] = deviceIndex;
    sendInputReport(std::move(report));
}

void SimulatedBluetoothMouse::mouseOnlineDidChange(const SimulatedMouse&, bool) {}

void SimulatedBluetoothMouse::handleOutputReport(std::vector<uint8_t> report) {
    if (report.size() < 4 || report[0] != HIDPPReportBytes::longReportID || report[1] != deviceIndex) return;
    // A long report written shorter than 20 bytes is zero-padded to 20, so the mouse reads every
    // parameter byte; a longer one keeps its length.
    report.resize(std::max(report.size(), HIDPPReportBytes::longReportLength), 0);
    deliver(mouse_->answer(report, deviceIndex), clock_, weak_from_this());
}

} // namespace korvel::sim

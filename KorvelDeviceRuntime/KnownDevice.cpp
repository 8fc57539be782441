/*
 * Builds display records for known devices from HID listings. transportIdentity derives each
 * record's key, make picks its name and connection type, table collects the records by that key,
 * and sortedEntries orders them with the active one first.
 */
#include "KorvelDeviceRuntime/KnownDevice.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "hid/HIDTransport.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <tuple>

namespace korvel {

KnownDevice KnownDevice::make(std::string id, uint16_t productID, const std::optional<std::string>& productName,
                              const std::optional<std::string>& transport) {
    // A known receiver product id settles everything: it gets the receiver name and the connection
    // type unifyingReceiver whatever name or transport was given.
    if (auto receiverName = HIDPPConstants::receiverName(productID)) {
        return {std::move(id), productID, *receiverName, "unifyingReceiver"};
    }
    const auto descriptor = DeviceDatabase::descriptor(productID);
    // Connection type precedence: a Bluetooth Low Energy transport, then the database descriptor,
    // then unknown.
    std::string connectionType = "unknown";
    if (HIDTransport::isBluetoothLowEnergy(transport)) {
        connectionType = "bluetooth";
    } else if (descriptor) {
        connectionType = std::string(rawValue(descriptor->connectionType));
    }
    std::string name;
    // A listed product name wins over the database name; with neither, the name is a fixed prefix
    // plus the product id text.
    if (productName) {
        name = *productName;
    } else if (descriptor) {
        name = descriptor->name;
    } else {
        name = "Logitech " + DeviceGraphNodeID::productIDText(productID);
    }
    return {std::move(id), productID, std::move(name), std::move(connectionType)};
}

std::string KnownDevice::transportIdentity(uint16_t productID, const std::optional<HIDDeviceRef>& device,
                                           std::optional<uint8_t> deviceIndex,
                                           const std::optional<std::string>& pairingSerial) {
    // A device paired behind a receiver, at any index except the direct one, is keyed by product
    // id, index and a paired identity built from transport and pairing serial.
    if (deviceIndex && *deviceIndex != DeviceGraphNodeID::directDeviceIndex) {
        std::optional<std::string> transport;
        if (device) transport = transportRuntimeID(*device);
        return DeviceGraphNodeID::targetNodeID(productID, *deviceIndex,
                                               DeviceGraphNodeID::pairedTargetIdentity(transport, pairingSerial));
    }
    // Without a device reference only the product id is left, so all such listings of one product
    // share one key.
    if (!device) return "pid:" + DeviceGraphNodeID::productIDText(productID);
    if (HIDPPConstants::isKnownReceiver(productID))
        return DeviceGraphNodeID::receiverNodeID(productID, transportRuntimeID(*device));
    // The registry identity, never the stable one: two mice of one model stay apart.
    return device->identity() + ":" + DeviceGraphNodeID::productIDText(productID);
}

std::map<std::string, KnownDevice> KnownDevice::table(const std::vector<Listing>& listings) {
    std::map<std::string, KnownDevice> table;
    for (const auto& listing : listings) {
        auto id = transportIdentity(listing.productID, listing.device, std::nullopt, std::nullopt);
        std::optional<std::string> transport;
        if (listing.device) transport = listing.device->transport();
        auto entry = make(id, listing.productID, listing.productName, transport);
        // A later listing with the same identity replaces the earlier entry.
        table.insert_or_assign(std::move(id), std::move(entry));
    }
    return table;
}

std::vector<KnownDevice> KnownDevice::sortedEntries(const std::map<std::string, KnownDevice>& table,
                                                    const std::optional<std::string>& activeID) {
    std::vector<KnownDevice> entries;
    for (const auto& [id, entry] : table) entries.push_back(entry);
    // Ordered by product id, then name, then id, which gives a total order because ids are the
    // unique map keys.
    std::sort(entries.begin(), entries.end(), [](const KnownDevice& left, const KnownDevice& right) {
        return std::tie(left.productID, left.name, left.id) < std::tie(right.productID, right.name, right.id);
    });
    if (activeID) {
        const auto active = std::find_if(entries.begin(), entries.end(),
                                         [&](const KnownDevice& entry) { return entry.id == *activeID; });
        // Example: sorted [A, B, C, D] with C active becomes [C, A, B, D]; the others keep their
        // order, and an activeID that matches no entry leaves the list as sorted.
        if (active != entries.end()) std::rotate(entries.begin(), active, active + 1);
    }
    return entries;
}

} // namespace korvel

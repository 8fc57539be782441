#pragma once

#include "hid/HIDDeviceRef.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One Logitech HID device the runtime knows now: a receiver, a mouse reached directly, or the
// adopted target behind a receiver slot.
struct KnownDevice {
    // A device as the HID manager lists it.
    struct Listing {
        uint16_t productID = 0;
        std::optional<std::string> productName;
        std::optional<HIDDeviceRef> device;
    };

    std::string id;
    uint16_t productID = 0;
    std::string name;
    std::string connectionType; // "unifyingReceiver", "bluetooth" or "unknown"

    // Name and connection type of a newly seen device: a receiver's table name; else its HID
    // product name (even when empty), the device table's name, or "Logitech 0x%04X".
    static KnownDevice make(std::string id, uint16_t productID, const std::optional<std::string>& productName,
                            const std::optional<std::string>& transport);

    // The id text: for a slot (index other than 0xFF) its target node id; else a receiver's node
    // id, or "hid:...:0x%04X" for another device; "pid:0x%04X" without a HID device.
    static std::string transportIdentity(uint16_t productID, const std::optional<HIDDeviceRef>& device,
                                         std::optional<uint8_t> deviceIndex,
                                         const std::optional<std::string>& pairingSerial);

    // The table built from a device listing; a later device with the same id replaces an earlier one.
    static std::map<std::string, KnownDevice> table(const std::vector<Listing>& listings);

    // By product id, name, then id; the entry with `activeID` first.
    static std::vector<KnownDevice> sortedEntries(const std::map<std::string, KnownDevice>& table,
                                                  const std::optional<std::string>& activeID);

    bool operator==(const KnownDevice&) const = default;
};

} // namespace korvel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The id texts of device-graph nodes and device-list entries. Product ids are written "0x%04X";
// a transport runtime ID is a HID device's stable identity, else its registry identity.
struct DeviceGraphNodeID {
    static constexpr uint8_t directDeviceIndex = 0xFF;

    // "0x" and four upper-case hexadecimal digits.
    static std::string productIDText(uint16_t productID);
    // `base` + "@" + `qualifier`, or `base` alone when the qualifier is absent or empty.
    static std::string appendingTransportQualifier(std::string_view base, const std::optional<std::string>& qualifier);
    // None without a transport runtime ID; the ID alone when the serial is absent or blank; else the
    // ID + "~paired-" + the first 8 bytes of SHA-256 over the trimmed serial in upper-case hex. The
    // digest tells apart two mice that were paired to the same slot one after the other.
    static std::optional<std::string> pairedTargetIdentity(const std::optional<std::string>& transportRuntimeID,
                                                           const std::optional<std::string>& pairingSerial);
    // "direct" for 0xFF, else "slot" and the index in decimal.
    static std::string slotPart(uint8_t deviceIndex);
    // "target:" + product id text (qualified by the paired identity) + ":" + slot part.
    static std::string targetNodeID(uint16_t productID, uint8_t deviceIndex,
                                    const std::optional<std::string>& pairedIdentity);
    // As targetNodeID with "unknown" in place of the product id: the product id behind the slot is
    // not confirmed or is a receiver's.
    static std::string placeholderTargetNodeID(uint8_t deviceIndex, const std::optional<std::string>& pairedIdentity);
    // "transport:" + receiver product id text qualified by the transport runtime ID.
    static std::string receiverNodeID(uint16_t productID, const std::optional<std::string>& transportRuntimeID);
};

} // namespace korvel

/*
 * Composes the text ids of graph nodes from product ids, slot indexes and optional transport or
 * pairing identities. targetNodeID, placeholderTargetNodeID and receiverNodeID are all built from
 * productIDText, slotPart and appendingTransportQualifier. pairedTargetIdentity makes the
 * qualifier that tells successive mice in one slot apart.
 */
#include "KorvelServices/DeviceGraphNodeID.h"

#include "platform/identity/SHA256.h"

#include <fmt/format.h>

namespace korvel {

namespace {

// Strips the six ASCII whitespace characters from both ends. An empty or all-blank text gives an
// empty view, which pairedTargetIdentity treats as no serial.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    // The length runs from the first through the last non-blank character; " ab " gives first 1,
    // last 2 and length 2.
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

} // namespace

std::string DeviceGraphNodeID::productIDText(uint16_t productID) { return fmt::format("0x{:04X}", productID); }

std::string DeviceGraphNodeID::appendingTransportQualifier(std::string_view base,
                                                           const std::optional<std::string>& qualifier) {
    if (!qualifier || qualifier->empty()) return std::string(base);
    return std::string(base) + "@" + *qualifier;
}

std::optional<std::string> DeviceGraphNodeID::pairedTargetIdentity(const std::optional<std::string>& transportRuntimeID,
                                                                   const std::optional<std::string>& pairingSerial) {
    if (!transportRuntimeID || transportRuntimeID->empty()) return std::nullopt;
    // The view points into *pairingSerial, which lives for the whole call.
    const std::string_view serial = pairingSerial ? trimmed(*pairingSerial) : std::string_view{};
    if (serial.empty()) return *transportRuntimeID;
    // Only the trimmed serial is hashed, so serials that differ only in surrounding blanks give
    // the same identity. An ID "X" becomes "X~paired-" followed by the digest prefix.
    return *transportRuntimeID + "~paired-" + SHA256::hexPrefix(serial, 8);
}

std::string DeviceGraphNodeID::slotPart(uint8_t deviceIndex) {
    // Index 0xFF always means a directly reached device, so no id ever contains "slot255".
    if (deviceIndex == directDeviceIndex) return "direct";
    return "slot" + std::to_string(deviceIndex);
}

std::string DeviceGraphNodeID::targetNodeID(uint16_t productID, uint8_t deviceIndex,
                                            const std::optional<std::string>& pairedIdentity) {
    // Product 0x1234 in slot 2 with identity "X" gives "target:0x1234@X:slot2"; without an
    // identity it gives "target:0x1234:slot2".
    return "target:" + appendingTransportQualifier(productIDText(productID), pairedIdentity) + ":" +
           slotPart(deviceIndex);
}

std::string DeviceGraphNodeID::placeholderTargetNodeID(uint8_t deviceIndex,
                                                       const std::optional<std::string>& pairedIdentity) {
    return "target:" + appendingTransportQualifier("unknown", pairedIdentity) + ":" + slotPart(deviceIndex);
}

std::string DeviceGraphNodeID::receiverNodeID(uint16_t productID,
                                              const std::optional<std::string>& transportRuntimeID) {
    // Gives, for example, "transport:0x1234@X"; receiver ids carry no slot part.
    return "transport:" + appendingTransportQualifier(productIDText(productID), transportRuntimeID);
}

} // namespace korvel

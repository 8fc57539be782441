/*
 * Derives the route of an adopted target and decides whether a new target identity continues the
 * last committed session. Both need the same transport id and the same route kind. A direct route
 * then compares product ids. A receiver route compares the slot, then the pairing serial, and
 * falls back to the wireless product id only when neither side has a serial.
 */
#include "KorvelDeviceRuntime/TargetSessionIdentity.h"

#include "hidpp/detail/TextHelpers.h"

#include <algorithm>
#include <cctype>

namespace korvel {

namespace {

// A missing or whitespace-only serial counts as none; any other is trimmed and lower-cased, so "
// AB12 " and "ab12" compare equal.
std::optional<std::string> normalizedSerial(const std::optional<ReceiverPairingInfo>& pairing) {
    if (!pairing || !pairing->serial) return std::nullopt;
    std::string serial = detail::trimmedWhitespace(*pairing->serial);
    if (serial.empty()) return std::nullopt;
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return serial;
}

} // namespace

TargetSessionIdentity::Route TargetSessionIdentity::Route::forAdoptedIdentity(const AdoptedDeviceIdentity& identity,
                                                                              uint8_t slot) {
    if (!identity.isReceiverBackedTarget) return direct(identity.targetProductID);
    std::optional<uint16_t> wirelessProductID;
    if (identity.targetProductIDIsKnown) wirelessProductID = identity.targetProductID;
    return receiver(slot, wirelessProductID, normalizedSerial(identity.receiverPairingInfo));
}

bool TargetSessionIdentity::isSameSession(const TargetSessionIdentity& next) const {
    if (transportRuntimeID != next.transportRuntimeID) return false;
    if (const auto* first = std::get_if<Route::Direct>(&route.value)) {
        const auto* second = std::get_if<Route::Direct>(&next.route.value);
        return second && first->productID == second->productID;
    }
    // The route is not Direct, and the variant has only two alternatives, so this is Receiver.
    const auto& first = std::get<Route::Receiver>(route.value);
    const auto* second = std::get_if<Route::Receiver>(&next.route.value);
    if (!second || first.slot != second->slot) return false;
    // A serial names the paired mouse; the product id alone is only trusted when neither has one.
    if (first.pairingSerial) return second->pairingSerial == first.pairingSerial;
    if (second->pairingSerial) return false;
    // With no serial on either side, the sessions match only when both product ids are known and
    // equal; two unknown ids do not continue a session.
    return first.wirelessProductID && second->wirelessProductID &&
           *first.wirelessProductID == *second->wirelessProductID;
}

} // namespace korvel

/*
 * Defines the receiver product-id sets and derives from them both the combined set and the display
 * names. Each set is a function-local static built on its first call. knownReceiverProductIDs
 * copies the Bolt id and the three sets into one set, so isKnownReceiver is true for exactly the
 * ids that receiverName names.
 */
#include "hidpp/HIDPPConstants.h"

namespace korvel {

const std::set<uint16_t>& HIDPPConstants::lightspeedReceiverProductIDs() {
    static const std::set<uint16_t> ids = {0xC539, 0xC53A, 0xC53D, 0xC53F, 0xC541, 0xC545, 0xC547, 0xC54D};
    return ids;
}

const std::set<uint16_t>& HIDPPConstants::unifyingReceiverProductIDs() {
    static const std::set<uint16_t> ids = {0xC52B, 0xC532};
    return ids;
}

const std::set<uint16_t>& HIDPPConstants::receiverProductIDs() {
    static const std::set<uint16_t> ids = {0xC518, 0xC51A, 0xC51B, 0xC521, 0xC525, 0xC526,
                                           0xC52E, 0xC52F, 0xC531, 0xC534, 0xC535, 0xC537};
    return ids;
}

const std::set<uint16_t>& HIDPPConstants::knownReceiverProductIDs() {
    // The lambda runs once to merge the Bolt id with the three sets; a set drops duplicates, so an
    // id listed twice is stored once.
    static const std::set<uint16_t> ids = [] {
        std::set<uint16_t> all = {boltReceiverProductID};
        all.insert(lightspeedReceiverProductIDs().begin(), lightspeedReceiverProductIDs().end());
        all.insert(unifyingReceiverProductIDs().begin(), unifyingReceiverProductIDs().end());
        all.insert(receiverProductIDs().begin(), receiverProductIDs().end());
        return all;
    }();
    return ids;
}

std::optional<std::string> HIDPPConstants::receiverName(uint16_t productID) {
    // The tests run in a fixed order, so an id found in more than one set would take the name of
    // the first set that holds it.
    if (productID == boltReceiverProductID) return "Logi Bolt Receiver";
    if (lightspeedReceiverProductIDs().contains(productID)) return "LIGHTSPEED Receiver";
    if (unifyingReceiverProductIDs().contains(productID)) return "Unifying Receiver";
    if (receiverProductIDs().contains(productID)) return "Logitech Receiver";
    return std::nullopt;
}

} // namespace korvel

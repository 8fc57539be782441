#pragma once

#include "KorvelDeviceRuntime/AdoptedDeviceIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvel {

// Who the committed target of a session is: the HID device that carries it and the route to it.
// An adoption whose identity is not the same session as the last committed one starts a new one.
struct TargetSessionIdentity {
    struct Route {
        struct Direct {
            uint16_t productID = 0;
            bool operator==(const Direct&) const = default;
        };
        struct Receiver {
            uint8_t slot = 0;
            std::optional<uint16_t> wirelessProductID;
            std::optional<std::string> pairingSerial; // trimmed and lower-cased
            bool operator==(const Receiver&) const = default;
        };

        std::variant<Direct, Receiver> value;

        static Route direct(uint16_t productID) { return Route{Direct{productID}}; }
        static Route receiver(uint8_t slot, std::optional<uint16_t> wirelessProductID,
                              std::optional<std::string> pairingSerial) {
            return Route{Receiver{slot, wirelessProductID, std::move(pairingSerial)}};
        }

        // The route of an adopted target at device index `slot`.
        static Route forAdoptedIdentity(const AdoptedDeviceIdentity& identity, uint8_t slot);

        bool operator==(const Route&) const = default;
    };

    std::string transportRuntimeID; // the "hid:" identity of the carrying HID device
    Route route;

    // Asked of the last committed identity with the new one; not symmetric: a serial only on the
    // new side never continues a session.
    bool isSameSession(const TargetSessionIdentity& next) const;

    bool operator==(const TargetSessionIdentity&) const = default;
};

} // namespace korvel

/*
 * Opens an sd-bus connection to the user or system bus, or to an explicit address, and returns
 * either a started connection or a negative error with nothing left to release.
 */
#include "platform/dbus/BusConnection.h"

#include <systemd/sd-bus.h>

namespace korvel {

int openBusConnection(WellKnownBus bus, const std::string& address, sd_bus** connection) {
    sd_bus* opened = nullptr;
    int result = 0;
    if (address.empty()) {
        result = bus == WellKnownBus::session ? sd_bus_open_user(&opened) : sd_bus_open_system(&opened);
    } else {
        result = sd_bus_new(&opened);
        // Each step runs only while every earlier one succeeded, so result keeps the first error.
        if (result >= 0) result = sd_bus_set_address(opened, address.c_str());
        if (result >= 0) result = sd_bus_set_bus_client(opened, 1);
        if (result >= 0) result = sd_bus_start(opened);
    }
    if (result < 0) {
        // Releases the half-built connection, which stays null if the open itself failed.
        sd_bus_unref(opened);
        *connection = nullptr;
        return result;
    }
    *connection = opened;
    return 0;
}

} // namespace korvel

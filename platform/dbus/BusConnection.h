#pragma once

#include <string>

struct sd_bus;

namespace korvel {

enum class WellKnownBus { session, system };

// Connects to `bus`, or to the bus at `address` when it is not empty (the private buses of tests).
// Returns the new connection in `*connection`, or a negative errno with nothing to release.
int openBusConnection(WellKnownBus bus, const std::string& address, sd_bus** connection);

} // namespace korvel

#pragma once

#include <cstdint>

namespace korvel {

// The system's registration of the application as a program started at login.
class LaunchAtLoginServicing {
public:
    virtual ~LaunchAtLoginServicing() = default;

    // The raw status of the registration (see launchAtLoginStatusFromRaw).
    virtual int64_t status() = 0;
    // Registers the application; throws the system's error on failure. (`register` is a keyword.)
    virtual void registerLoginItem() = 0;
    // Removes the registration; throws the system's error on failure.
    virtual void unregisterLoginItem() = 0;
    // Opens the place where the user manages the programs started at login.
    virtual void openSystemSettingsLoginItems() = 0;
};

} // namespace korvel

#pragma once

#include "Korvel/profiles/ButtonAction.h"
#include "platform/identity/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One button's mapping in an application profile. `id` is fixed when the mapping is made.
struct AppButtonMapping {
    UUID id;
    std::string physicalButton; // display name of the physical button
    int64_t controlId = 0;      // HID++ control id; a button event finds its mapping by it
    ButtonAction action;

    bool hasGestureActions() const { return action.hasGestureActions(); }

    bool operator==(const AppButtonMapping&) const = default;
};

// One application profile. `id` is fixed when the profile is made; the values are not checked
// here (the pages and the application state do that).
struct AppProfile {
    UUID id;
    std::string name;
    bool isActive = false;
    std::optional<std::string> boundAppBundleID; // none: not bound to an application
    int64_t dpi = 0;
    int64_t pollingRateHz = 0;
    double acceleration = 0; // compared as a floating-point number: a NaN equals nothing
    int64_t scrollSpeed = 0;
    bool naturalScrolling = false;
    std::vector<AppButtonMapping> buttonMappings; // in stored order

    bool operator==(const AppProfile&) const = default;
};

} // namespace korvel

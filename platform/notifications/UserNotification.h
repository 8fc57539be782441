#pragma once

#include <string>

namespace korvel {

// One desktop notification. A later notification with the same identifier replaces the earlier one.
struct UserNotification {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = true;

    bool operator==(const UserNotification&) const = default;
};

} // namespace korvel

#pragma once

#include <string_view>

namespace korvel {

// Whether the user allows notifications. On Linux there is no prompt: `authorized` when a
// notification server answers on the session bus, else `unavailable`.
enum class NotificationAuthorization {
    notDetermined,
    denied,
    authorized,
    unavailable,
};

// The case name, as logged.
constexpr std::string_view caseName(NotificationAuthorization authorization) {
    switch (authorization) {
    case NotificationAuthorization::notDetermined: return "notDetermined";
    case NotificationAuthorization::denied: return "denied";
    case NotificationAuthorization::authorized: return "authorized";
    case NotificationAuthorization::unavailable: return "unavailable";
    }
    return "";
}

} // namespace korvel

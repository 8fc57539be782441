#pragma once

#include <cstdint>
#include <string_view>

namespace korvel {

// Whether the application starts by itself when the user logs in.
enum class LaunchAtLoginStatus {
    disabled,         // not registered, or the registration is not found
    enabled,          // registered and allowed to run at login
    requiresApproval, // registered, but the user must still allow it
    unavailable,      // the service reported a state this program does not know
};

// The service's raw status: 0 not registered, 1 enabled, 2 requires approval, 3 not found.
LaunchAtLoginStatus launchAtLoginStatusFromRaw(int64_t rawStatus);

// The name used in log lines.
std::string_view diagnosticsName(LaunchAtLoginStatus status);

} // namespace korvel

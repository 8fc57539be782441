/*
 * Maps the service's raw integer status onto LaunchAtLoginStatus, and names each status for log
 * lines.
 */
#include "Korvel/state/LaunchAtLoginStatus.h"

namespace korvel {

LaunchAtLoginStatus launchAtLoginStatusFromRaw(int64_t rawStatus) {
    switch (rawStatus) {
    case 0:
    // Both 0 (not registered) and 3 (not found) read as disabled.
    case 3: return LaunchAtLoginStatus::disabled;
    case 1: return LaunchAtLoginStatus::enabled;
    case 2: return LaunchAtLoginStatus::requiresApproval;
    // Any value outside 0–3, for example -1 or 4, reads as unavailable.
    default: return LaunchAtLoginStatus::unavailable;
    }
}

std::string_view diagnosticsName(LaunchAtLoginStatus status) {
    switch (status) {
    case LaunchAtLoginStatus::disabled: return "disabled";
    case LaunchAtLoginStatus::enabled: return "enabled";
    case LaunchAtLoginStatus::requiresApproval: return "requires_approval";
    case LaunchAtLoginStatus::unavailable: return "unavailable";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unavailable";
}

} // namespace korvel

/*
 * Answers the two permission questions by asking the system anew each time. Input monitoring
 * counts as granted when either of two system checks passes, and accessibility trust counts as
 * granted when either of two other checks passes.
 */
#include "hid/HIDPermissions.h"

namespace korvel {

namespace HIDPermissions {

InputMonitoringState inputMonitoringState(HIDAccessChecking& system) {
    if (system.preflightListenEventAccess()) return InputMonitoringState::granted;
    // The event-listen preflight failed, so the HID access check decides among granted, denied and
    // unknown.
    switch (system.checkListenEventHIDAccess()) {
    case HIDAccessChecking::HIDAccessType::granted: return InputMonitoringState::granted;
    case HIDAccessChecking::HIDAccessType::denied: return InputMonitoringState::denied;
    case HIDAccessChecking::HIDAccessType::unknown: return InputMonitoringState::unknown;
    }
    // Reached only when the access type holds a value outside its three named cases.
    return InputMonitoringState::unknown;
}

bool requestInputMonitoring(HIDAccessChecking& system) {
    // The HID-specific request is made only when the general listen-event request did not grant
    // access.
    if (system.requestListenEventAccess()) return true;
    return system.requestListenEventHIDAccess();
}

} // namespace HIDPermissions

namespace AccessibilityPermissions {

TrustState trustState(HIDAccessChecking& system) {
    if (system.isProcessTrusted() || system.preflightPostEventAccess()) return TrustState::granted;
    return TrustState::denied;
}

bool requestTrust(HIDAccessChecking& system) { return system.isProcessTrustedWithPrompt(); }

} // namespace AccessibilityPermissions

} // namespace korvel

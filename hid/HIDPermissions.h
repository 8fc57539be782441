#pragma once

#include "platform/hid/HIDAccessChecking.h"

namespace korvel {

// Input Monitoring: may the process open the devices and read their reports? No cache: every
// question asks the system again.
namespace HIDPermissions {

enum class InputMonitoringState { granted, denied, unknown };

InputMonitoringState inputMonitoringState(HIDAccessChecking& system);

// Asks for access (Linux has no prompt: it checks again); true when granted.
bool requestInputMonitoring(HIDAccessChecking& system);

} // namespace HIDPermissions

// Accessibility: may the process post synthetic input events?
namespace AccessibilityPermissions {

enum class TrustState { granted, denied };

TrustState trustState(HIDAccessChecking& system);
bool requestTrust(HIDAccessChecking& system);

} // namespace AccessibilityPermissions

} // namespace korvel

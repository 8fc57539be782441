/*
 * Gives the readiness entry points of AppDelegate bodies that return without touching any state,
 * so no spans, flags or timers change; the two category queries always answer the fixed strings
 * "unavailable" and "none".
 */
#include "Korvel/AppDelegate.h"

namespace korvel {

// Stubs: the readiness telemetry lands here.
void AppDelegate::openDeviceReadinessSpans() {}
void AppDelegate::startDeviceReadinessTracking() {}
void AppDelegate::recordDeviceObservation() {}
void AppDelegate::captureDeviceDiscovery(const std::string&) {}
void AppDelegate::captureFirstDeviceData(const std::string&) {}
void AppDelegate::captureDeviceCapabilities(const std::string&) {}
void AppDelegate::captureReadinessTimeouts() {}
void AppDelegate::finishReadinessSpansAtDeadline() {}
std::string AppDelegate::deviceConnectionCategory() const { return "unavailable"; }
std::string AppDelegate::deviceCapabilityBucket() const { return "none"; }

} // namespace korvel

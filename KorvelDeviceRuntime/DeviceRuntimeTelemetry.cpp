#include "KorvelDeviceRuntime/DeviceRuntime.h"

namespace korvel {

void DeviceRuntime::clearTelemetryState(bool includingCapabilities) {
    batteryPercent_.reset();
    batteryStatus_.reset();
    currentDPI_.reset();
    defaultDPI_.reset();
    pollingRateHz_.reset();
    wheelMode_.reset();
    wheelModeThreshold_.reset();
    hiResScrollEnabled_.reset();
    scrollInverted_.reset();
    if (!includingCapabilities) return;
    dpiList_.reset();
    cpiManager_.reset();
    pollingRateList_.reset();
    wheelModeList_.reset();
    supportedPollingMask_ = 0;
    supportedPollingFeatureID_.reset();
    // Every context taken before now is stale.
    advanceFeatureGeneration();
    buttonMappings_.clear();
}

} // namespace korvel

#include "KorvelDeviceRuntime/DeviceRuntime.h"

namespace korvel {

void DeviceRuntime::invalidateTargetSession() {
    if (!lastCommittedTargetIdentity_) return;
    lastCommittedTargetIdentity_.reset();
    ++targetSessionGeneration_;
}

} // namespace korvel

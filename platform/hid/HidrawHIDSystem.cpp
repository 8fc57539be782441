/*
 * Hands each new manager the same shared enumerator, so every manager created here finds and
 * watches hidraw nodes through one object.
 */
#include "platform/hid/HidrawHIDSystem.h"

#include "platform/hid/HidrawHIDSystemManager.h"

namespace korvel {

HidrawHIDSystem::HidrawHIDSystem(std::shared_ptr<HidrawDeviceEnumerating> enumerator)
    : enumerator_(std::move(enumerator)) {}

std::shared_ptr<HIDSystemManager> HidrawHIDSystem::createManager() {
    return std::make_shared<HidrawHIDSystemManager>(enumerator_);
}

} // namespace korvel

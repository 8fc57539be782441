#pragma once

#include "platform/hid/HIDSystemManager.h"
#include "platform/hid/HidrawDeviceEnumerating.h"

#include <memory>

namespace korvel {

// The Linux HID back-end: managers over hidraw nodes found by the given enumerator
// (UdevHIDDeviceEnumerator on a real system).
class HidrawHIDSystem final : public HIDSystemProviding {
public:
    explicit HidrawHIDSystem(std::shared_ptr<HidrawDeviceEnumerating> enumerator);

    std::shared_ptr<HIDSystemManager> createManager() override;

private:
    std::shared_ptr<HidrawDeviceEnumerating> enumerator_;
};

} // namespace korvel

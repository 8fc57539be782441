#pragma once

#include "platform/hid/HidrawDeviceEnumerating.h"

#include <filesystem>

namespace korvel {

// Hidraw nodes read straight from a sysfs tree: the entries of <sysfs>/class/hidraw, opened as
// <dev>/<name>; hot-plug seen with inotify on that class folder. Serves systems without udev and
// fake trees in tests (entries there are added as complete symlinks, as sysfs does).
class SysfsHIDDeviceEnumerator final : public HidrawDeviceEnumerating {
public:
    SysfsHIDDeviceEnumerator(std::filesystem::path sysfsRoot, std::filesystem::path devRoot);

    std::vector<Node> enumerate() override;
    std::unique_ptr<Monitor> makeMonitor() override;

private:
    std::filesystem::path classFolder() const;
    Node nodeNamed(const std::string& name) const;

    std::filesystem::path sysfsRoot_;
    std::filesystem::path devRoot_;
};

} // namespace korvel

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::test {

// A temporary folder shaped like sysfs's hidraw class: class/hidraw/<name> links to the hidraw
// class device under devices/, whose "device" links to the HID device with its uevent and
// report_descriptor. Removed with everything in it on destruction.
class HidrawFakeSysfs {
public:
    HidrawFakeSysfs();
    ~HidrawFakeSysfs();

    HidrawFakeSysfs(const HidrawFakeSysfs&) = delete;
    HidrawFakeSysfs& operator=(const HidrawFakeSysfs&) = delete;

    std::filesystem::path root() const { return root_; }
    std::filesystem::path sysfsRoot() const { return root_ / "sys"; }
    std::filesystem::path devRoot() const { return root_ / "dev"; }

    // Builds the device first and links it into class/hidraw last, in one step, as sysfs shows it.
    // An empty descriptor writes no report_descriptor file.
    void addDevice(const std::string& name, const std::string& uevent, const std::vector<uint8_t>& descriptor);
    void removeDevice(const std::string& name);

private:
    std::filesystem::path root_;
};

} // namespace korvel::test

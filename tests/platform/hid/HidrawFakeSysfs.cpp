/*
 * Builds the fake sysfs tree in a new temporary folder and removes it again. addDevice writes the
 * HID device folder with its uevent and, when given, its report_descriptor, then creates the two
 * links. removeDevice deletes the class link before the device folder.
 */
#include "tests/platform/hid/HidrawFakeSysfs.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace korvel::test {

HidrawFakeSysfs::HidrawFakeSysfs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-hidraw-XXXXXX").string();
    // mkdtemp rewrites the X characters in place in pattern's buffer, which is why root_ is taken
    // from pattern afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(sysfsRoot() / "class" / "hidraw");
    std::filesystem::create_directories(devRoot());
}

HidrawFakeSysfs::~HidrawFakeSysfs() {
    std::error_code ignored;
    // Uses the error_code overload, so a failed cleanup does not throw from the destructor.
    std::filesystem::remove_all(root_, ignored);
}

void HidrawFakeSysfs::addDevice(const std::string& name, const std::string& uevent,
                                const std::vector<uint8_t>& descriptor) {
    const auto hidDevice = sysfsRoot() / "devices" / ("hid-" + name);
    const auto classDevice = hidDevice / "hidraw" / name;
    std::filesystem::create_directories(classDevice);
    std::ofstream(hidDevice / "uevent") << uevent;
    if (!descriptor.empty()) {
        std::ofstream file(hidDevice / "report_descriptor", std::ios::binary);
        file.write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    }
    // classDevice is devices/hid-<name>/hidraw/<name>, so "../.." resolves to devices/hid-<name>,
    // the folder holding the uevent.
    std::filesystem::create_directory_symlink("../..", classDevice / "device");
    std::filesystem::create_directory_symlink(std::filesystem::path("../../devices") / ("hid-" + name) / "hidraw" /
                                                  name,
                                              sysfsRoot() / "class" / "hidraw" / name);
}

void HidrawFakeSysfs::removeDevice(const std::string& name) {
    // The class entry goes first, so a scan of class/hidraw stops listing the node before its
    // device folder disappears.
    std::filesystem::remove(sysfsRoot() / "class" / "hidraw" / name);
    std::filesystem::remove_all(sysfsRoot() / "devices" / ("hid-" + name));
}

} // namespace korvel::test

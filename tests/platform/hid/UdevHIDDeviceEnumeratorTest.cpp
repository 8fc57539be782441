#include "platform/hid/UdevHIDDeviceEnumerator.h"
#include "tests/support/UnavailableUnderCI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korvel::udev_hid_device_enumerator_test {
namespace {

namespace fs = std::filesystem;

// The machine's own hidraw class folder: what libudev must find, with or without udev's database
// (containers and CI machines have sysfs but often no udevd).
const fs::path hidrawClass = "/sys/class/hidraw";

std::vector<std::string> namesInSysfs() {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::exists(hidrawClass, error)) return names; // no hidraw driver loaded: no nodes
    for (const auto& entry : fs::directory_iterator(hidrawClass)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UdevHIDDeviceEnumeratorTest, FindsExactlyTheMachinesHidrawNodes) {
    if (!fs::exists("/sys/class")) {
        KORVEL_UNAVAILABLE("no sysfs mounted at /sys, so nothing for libudev to enumerate");
    }
    const auto expected = namesInSysfs();

    UdevHIDDeviceEnumerator enumerator;
    const auto nodes = enumerator.enumerate();

    std::vector<std::string> names;
    for (const auto& node : nodes) {
        names.push_back(node.name);
        // The class device resolves to the same sysfs folder, and the node to open is its /dev name.
        EXPECT_EQ(fs::canonical(node.sysPath), fs::canonical(hidrawClass / node.name)) << node.name;
        EXPECT_EQ(node.devNode, fs::path("/dev") / node.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

TEST(UdevHIDDeviceEnumeratorTest, AMonitorReceivesWithoutBlockingAndOnlyHidraw) {
    UdevHIDDeviceEnumerator enumerator;
    std::unique_ptr<HidrawDeviceEnumerating::Monitor> monitor;
    try {
        monitor = enumerator.makeMonitor();
    } catch (const std::system_error& error) {
        KORVEL_UNAVAILABLE("no udev netlink socket here: " << error.what());
    }
    ASSERT_GE(monitor->fd(), 0);
    // The socket is non-blocking: receiving returns at once, and only hidraw nodes come through.
    for (const auto& event : monitor->receiveEvents()) {
        EXPECT_EQ(event.node.name.rfind("hidraw", 0), 0u) << event.node.name;
    }
}

} // namespace
} // namespace korvel::udev_hid_device_enumerator_test

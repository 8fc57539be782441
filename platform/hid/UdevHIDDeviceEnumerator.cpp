/*
 * Finds the system's hidraw devices through libudev and watches udev's netlink events for them.
 * Every libudev handle is held in a unique_ptr whose deleter calls the matching unref. Failures
 * throw std::system_error built from errno or from the call's negated result. enumerate() scans
 * the "hidraw" subsystem and keeps the devices that have a sys name, sys path and dev node.
 * makeMonitor() hands a filtered, receiving monitor and its context to UdevMonitor, whose
 * receiveEvents() drains pending add and remove events.
 */
#include "platform/hid/UdevHIDDeviceEnumerator.h"

#include <libudev.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace korvel {

namespace {

constexpr const char* subsystem = "hidraw";

// One overload per libudev type lets a single deleter serve every UdevPointer.
struct UdevDeleter {
    void operator()(udev* value) const { udev_unref(value); }
    void operator()(udev_enumerate* value) const { udev_enumerate_unref(value); }
    void operator()(udev_device* value) const { udev_device_unref(value); }
    void operator()(udev_monitor* value) const { udev_monitor_unref(value); }
};

template <typename T>
using UdevPointer = std::unique_ptr<T, UdevDeleter>;

[[noreturn]] void fail(const char* what, int error) {
    // An error value of 0 would mean success, so EIO is used instead.
    throw std::system_error(error ? error : EIO, std::generic_category(), what);
}

UdevPointer<udev> makeContext() {
    UdevPointer<udev> context(udev_new());
    if (!context) fail("udev_new", errno);
    return context;
}

std::optional<HidrawDeviceEnumerating::Node> nodeOf(udev_device* device) {
    const char* sysPath = udev_device_get_syspath(device);
    const char* sysName = udev_device_get_sysname(device);
    const char* devNode = udev_device_get_devnode(device);
    // Devices lacking any of the three strings are left out.
    if (!sysPath || !sysName || !devNode) return std::nullopt;
    return HidrawDeviceEnumerating::Node{sysName, sysPath, devNode};
}

class UdevMonitor final : public HidrawDeviceEnumerating::Monitor {
public:
    // The context is kept alive alongside the monitor. Members are destroyed in reverse order, so
    // the monitor is unreferenced before its context.
    UdevMonitor(UdevPointer<udev> context, UdevPointer<udev_monitor> monitor)
        : context_(std::move(context)),
          monitor_(std::move(monitor)) {}

    int fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    std::vector<HidrawDeviceEnumerating::Event> receiveEvents() override {
        std::vector<HidrawDeviceEnumerating::Event> events;
        // The monitor's socket is non-blocking: receiving stops when nothing is waiting.
        while (UdevPointer<udev_device> device{udev_monitor_receive_device(monitor_.get())}) {
            const char* action = udev_device_get_action(device.get());
            if (!action) continue;
            using Action = HidrawDeviceEnumerating::Event::Action;
            std::optional<Action> kind;
            if (std::string_view(action) == "add") kind = Action::added;
            // Only "add" and "remove" are kept; every other action is skipped.
            if (std::string_view(action) == "remove") kind = Action::removed;
            if (!kind) continue;
            HidrawDeviceEnumerating::Node node;
            if (const char* sysName = udev_device_get_sysname(device.get())) node.name = sysName;
            if (const char* sysPath = udev_device_get_syspath(device.get())) node.sysPath = sysPath;
            if (const char* devNode = udev_device_get_devnode(device.get())) node.devNode = devNode;
            // Removal events may lack a dev node, so only the name is required.
            if (node.name.empty()) continue;
            events.push_back({*kind, std::move(node)});
        }
        return events;
    }

private:
    UdevPointer<udev> context_;
    UdevPointer<udev_monitor> monitor_;
};

} // namespace

std::vector<HidrawDeviceEnumerating::Node> UdevHIDDeviceEnumerator::enumerate() {
    auto context = makeContext();
    UdevPointer<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) fail("udev_enumerate_new", errno);
    // libudev returns negative errno values, so the sign is flipped for the exception.
    if (int result = udev_enumerate_add_match_subsystem(enumeration.get(), subsystem); result < 0) {
        fail("udev_enumerate_add_match_subsystem", -result);
    }
    if (int result = udev_enumerate_scan_devices(enumeration.get()); result < 0) {
        fail("udev_enumerate_scan_devices", -result);
    }
    std::vector<Node> nodes;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        // Each list entry's name is a sys path, from which a device is rebuilt.
        UdevPointer<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue; // left between the scan and now
        if (auto node = nodeOf(device.get())) nodes.push_back(std::move(*node));
    }
    return nodes;
}

std::unique_ptr<HidrawDeviceEnumerating::Monitor> UdevHIDDeviceEnumerator::makeMonitor() {
    auto context = makeContext();
    // The "udev" source delivers events after udev has processed them, rather than raw kernel
    // events.
    UdevPointer<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor) fail("udev_monitor_new_from_netlink", errno);
    // A null devtype accepts any devtype in the subsystem.
    if (int result = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr); result < 0) {
        fail("udev_monitor_filter_add_match_subsystem_devtype", -result);
    }
    if (int result = udev_monitor_enable_receiving(monitor.get()); result < 0) {
        fail("udev_monitor_enable_receiving", -result);
    }
    return std::make_unique<UdevMonitor>(std::move(context), std::move(monitor));
}

} // namespace korvel

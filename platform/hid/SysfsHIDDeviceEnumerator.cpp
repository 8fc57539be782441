/*
 * Lists the hidraw entries of a sysfs class folder and watches that folder with inotify.
 * enumerate() reads the folder once and sorts the names into number order. makeMonitor() opens a
 * non-blocking inotify descriptor on the same folder and wraps it in a monitor. receiveEvents()
 * drains that descriptor and turns hidraw creations and deletions into added and removed events.
 * Both build nodes the same way: the sysfs path under the class folder and the device path under
 * the dev root.
 */
#include "platform/hid/SysfsHIDDeviceEnumerator.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

namespace korvel {

namespace {

// A prefix test only, so any name beginning with "hidraw" counts.
bool isHidrawName(std::string_view name) { return name.starts_with("hidraw"); }

class InotifyMonitor final : public HidrawDeviceEnumerating::Monitor {
public:
    using NodeNamed = std::function<HidrawDeviceEnumerating::Node(const std::string&)>;

    InotifyMonitor(int fd, NodeNamed nodeNamed) : fd_(fd), nodeNamed_(std::move(nodeNamed)) {}
    ~InotifyMonitor() override { ::close(fd_); }

    int fd() const override { return fd_; }

    std::vector<HidrawDeviceEnumerating::Event> receiveEvents() override {
        std::vector<HidrawDeviceEnumerating::Event> events;
        // The alignment lets the buffer hold inotify_event records as the kernel writes them.
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) continue;
            // Also stops on other read errors and on a zero-length read.
            if (length <= 0) break; // EAGAIN: nothing more waiting
            for (ssize_t offset = 0; offset < length;) {
                inotify_event header;
                // The header is copied out rather than read in place.
                std::memcpy(&header, buffer.data() + offset, sizeof header);
                // The kernel pads and NUL-terminates the name. An event without a name yields "",
                // which fails the hidraw test.
                const std::string name = header.len ? std::string(buffer.data() + offset + sizeof header) : "";
                // Each record is the fixed header plus len name bytes.
                offset += static_cast<ssize_t>(sizeof header + header.len);
                if (!isHidrawName(name)) continue;
                using Action = HidrawDeviceEnumerating::Event::Action;
                // These are separate tests, so a mask with both kinds of bits yields an added and
                // a removed event.
                if (header.mask & (IN_CREATE | IN_MOVED_TO)) events.push_back({Action::added, nodeNamed_(name)});
                if (header.mask & (IN_DELETE | IN_MOVED_FROM)) events.push_back({Action::removed, nodeNamed_(name)});
            }
        }
        return events;
    }

private:
    int fd_;
    NodeNamed nodeNamed_;
};

} // namespace

SysfsHIDDeviceEnumerator::SysfsHIDDeviceEnumerator(std::filesystem::path sysfsRoot, std::filesystem::path devRoot)
    : sysfsRoot_(std::move(sysfsRoot)),
      devRoot_(std::move(devRoot)) {}

std::filesystem::path SysfsHIDDeviceEnumerator::classFolder() const { return sysfsRoot_ / "class" / "hidraw"; }

HidrawDeviceEnumerating::Node SysfsHIDDeviceEnumerator::nodeNamed(const std::string& name) const {
    return Node{name, classFolder() / name, devRoot_ / name};
}

std::vector<HidrawDeviceEnumerating::Node> SysfsHIDDeviceEnumerator::enumerate() {
    std::vector<Node> nodes;
    std::error_code error;
    std::filesystem::directory_iterator entries(classFolder(), error);
    // A missing class folder means an empty list, not an error.
    if (error == std::errc::no_such_file_or_directory) return nodes; // no hidraw driver loaded
    if (error) throw std::system_error(error, "listing " + classFolder().string());
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (isHidrawName(name)) nodes.push_back(nodeNamed(name));
    }
    // Directory order is arbitrary; number order is what the system shows.
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
        // Shorter names sort first, so "hidraw2" comes before "hidraw10", which plain string order
        // would reverse.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return nodes;
}

std::unique_ptr<HidrawDeviceEnumerating::Monitor> SysfsHIDDeviceEnumerator::makeMonitor() {
    // Non-blocking is what lets receiveEvents stop reading once read reports nothing waiting.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    const auto folder = classFolder();
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        // errno is saved before close() can change it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "watching " + folder.string());
    }
    // The monitor keeps its own copy of the roots: it may outlive this enumerator.
    auto nodeNamed = [folder, devRoot = devRoot_](const std::string& name) {
        return Node{name, folder / name, devRoot / name};
    };
    return std::make_unique<InotifyMonitor>(fd, std::move(nodeNamed));
}

} // namespace korvel

#include "platform/input/UinputSyntheticInputPoster.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <memory>

namespace korvel {

namespace {

struct LibevdevDeleter {
    void operator()(libevdev* device) const { libevdev_free(device); }
};

bool enable(libevdev* device, unsigned int type, unsigned int code) {
    return libevdev_enable_event_code(device, type, code, nullptr) == 0;
}

// Every keyboard and media key up to the microphone mute, and the mouse buttons. Relative axes
// make the desktop take the device for a pointer as well, so that its buttons click.
bool describe(libevdev* device) {
    libevdev_set_name(device, UinputSyntheticInputPoster::deviceName);
    libevdev_set_id_bustype(device, BUS_VIRTUAL);
    bool ok = enable(device, EV_REL, REL_X) && enable(device, EV_REL, REL_Y);
    for (unsigned int code = KEY_ESC; ok && code <= KEY_MICMUTE; ++code) ok = enable(device, EV_KEY, code);
    for (unsigned int code = BTN_LEFT; ok && code <= BTN_TASK; ++code) ok = enable(device, EV_KEY, code);
    return ok && enable(device, EV_SYN, SYN_REPORT);
}

} // namespace

UinputSyntheticInputPoster::UinputSyntheticInputPoster(std::string uinputNodePath)
    : nodePath_(std::move(uinputNodePath)) {}

UinputSyntheticInputPoster::~UinputSyntheticInputPoster() {
    if (device_) libevdev_uinput_destroy(device_);
    if (fd_ >= 0) ::close(fd_);
}

bool UinputSyntheticInputPoster::isTrusted() const { return ::access(nodePath_.c_str(), W_OK) == 0; }

bool UinputSyntheticInputPoster::open() {
    if (device_) return true;
    std::unique_ptr<libevdev, LibevdevDeleter> description(libevdev_new());
    if (!description || !describe(description.get())) return false;
    const int fd = ::open(nodePath_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    libevdev_uinput* device = nullptr;
    const int result = libevdev_uinput_create_from_device(description.get(), fd, &device);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    device_ = device;
    return true;
}

std::optional<std::string> UinputSyntheticInputPoster::deviceNode() const {
    if (!device_) return std::nullopt;
    const char* node = libevdev_uinput_get_devnode(device_);
    if (!node) return std::nullopt;
    return std::string(node);
}

bool UinputSyntheticInputPoster::postKey(uint16_t code, bool down) {
    if (!open()) return false;
    return libevdev_uinput_write_event(device_, EV_KEY, code, down ? 1 : 0) == 0 &&
           libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0) == 0;
}

} // namespace korvel

/*
 * Checks access by trying it. Listen access means opening the matching hidraw nodes read-write,
 * and post access means opening uinput under devRoot_ for writing. Each descriptor is closed as
 * soon as it opens. Preflight, request and trust questions share these two checks, so every call
 * probes the files afresh.
 */
#include "platform/hid/LinuxHIDAccessChecker.h"

#include "platform/hid/HIDPropertyValue.h"
#include "platform/hid/HidrawDevicePropertyReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvel {

namespace {

constexpr int64_t logitechVendorID = 0x046D;

// A missing or non-integer vendorID counts as no match.
bool isLogitech(const HidrawDevicePropertyReader::Properties& properties) {
    const auto vendor = properties.find(HIDPropertyKey::vendorID);
    return vendor != properties.end() && std::holds_alternative<int64_t>(vendor->second) &&
           std::get<int64_t>(vendor->second) == logitechVendorID;
}

} // namespace

LinuxHIDAccessChecker::LinuxHIDAccessChecker(std::shared_ptr<HidrawDeviceEnumerating> enumerator,
                                             std::filesystem::path devRoot)
    : enumerator_(std::move(enumerator)),
      devRoot_(std::move(devRoot)) {}

bool LinuxHIDAccessChecker::preflightListenEventAccess() {
    return checkListenEventHIDAccess() == HIDAccessType::granted;
}

bool LinuxHIDAccessChecker::requestListenEventAccess() { return preflightListenEventAccess(); }

// A failed enumeration gives unknown. A single permission refusal gives denied at once, even if
// earlier nodes opened. Granted needs at least one node opened and none refused, so having no
// matching node at all gives unknown.
HIDAccessChecking::HIDAccessType LinuxHIDAccessChecker::checkListenEventHIDAccess() {
    std::vector<HidrawDeviceEnumerating::Node> nodes;
    try {
        nodes = enumerator_->enumerate();
    } catch (const std::system_error&) {
        return HIDAccessType::unknown;
    }
    bool opened = false;
    for (const auto& node : nodes) {
        const auto properties = HidrawDevicePropertyReader::read(node);
        if (!properties || !isLogitech(*properties)) continue;
        const int fd = ::open(node.devNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            opened = true;
            continue;
        }
        // errno is read right after the failed open, before any other call can change it.
        if (errno == EACCES || errno == EPERM) return HIDAccessType::denied;
        // Any other failure (the node left meanwhile) says nothing about permission.
    }
    return opened ? HIDAccessType::granted : HIDAccessType::unknown;
}

bool LinuxHIDAccessChecker::requestListenEventHIDAccess() {
    return checkListenEventHIDAccess() == HIDAccessType::granted;
}

bool LinuxHIDAccessChecker::isProcessTrusted() { return canWriteUinput(); }

bool LinuxHIDAccessChecker::preflightPostEventAccess() { return canWriteUinput(); }

bool LinuxHIDAccessChecker::isProcessTrustedWithPrompt() { return canWriteUinput(); }

bool LinuxHIDAccessChecker::canWriteUinput() const {
    const int fd = ::open((devRoot_ / "uinput").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace korvel

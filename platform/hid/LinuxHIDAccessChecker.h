#pragma once

#include "platform/hid/HIDAccessChecking.h"
#include "platform/hid/HidrawDeviceEnumerating.h"

#include <filesystem>
#include <memory>

namespace korvel {

// Access as Linux grants it: file permissions, set by our udev rule through uaccess. Input
// Monitoring is read-write access to every Logitech hidraw node; Accessibility is write access to
// uinput. Linux has no prompt, so every request checks again. Nothing is cached.
class LinuxHIDAccessChecker final : public HIDAccessChecking {
public:
    LinuxHIDAccessChecker(std::shared_ptr<HidrawDeviceEnumerating> enumerator, std::filesystem::path devRoot);

    bool preflightListenEventAccess() override;
    bool requestListenEventAccess() override;
    HIDAccessType checkListenEventHIDAccess() override;
    bool requestListenEventHIDAccess() override;

    bool isProcessTrusted() override;
    bool preflightPostEventAccess() override;
    bool isProcessTrustedWithPrompt() override;

private:
    bool canWriteUinput() const;

    std::shared_ptr<HidrawDeviceEnumerating> enumerator_;
    std::filesystem::path devRoot_;
};

} // namespace korvel

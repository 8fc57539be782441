#include "Korvel/state/SystemAccessibilityTrustProvider.h"

#include "hid/HIDPermissions.h"

#include <utility>

namespace korvel {

SystemAccessibilityTrustProvider::SystemAccessibilityTrustProvider(std::shared_ptr<HIDAccessChecking> access,
                                                                   std::function<void()> showSettings)
    : access_(std::move(access)),
      showSettings_(std::move(showSettings)) {}

bool SystemAccessibilityTrustProvider::isProcessTrusted() {
    return AccessibilityPermissions::trustState(*access_) == AccessibilityPermissions::TrustState::granted;
}

void SystemAccessibilityTrustProvider::openAccessibilitySettings() {
    // The answer is read again by whoever asks next.
    AccessibilityPermissions::requestTrust(*access_);
    logger_.notice("Button actions need write access to /dev/uinput: install packaging/udev/70-korvel.rules "
                   "in /etc/udev/rules.d/ (or /usr/lib/udev/rules.d/), reload the rules and sign in again");
    if (showSettings_) showSettings_();
}

} // namespace korvel

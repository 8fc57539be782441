/*
 * Answers Accessibility trust from the access checker's uinput answer and, when asked for
 * settings, requests trust again, logs the udev rule's remedy and runs the shell's callback.
 */
#include "Korvel/state/SystemAccessibilityTrustProvider.h"

#include "hid/HIDPermissions.h"
#include "hid/UdevRule.h"

#include <utility>

namespace korvel {

SystemAccessibilityTrustProvider::SystemAccessibilityTrustProvider(std::shared_ptr<HIDAccessChecking> access,
                                                                   std::function<void()> showSettings)
    : access_(std::move(access)),
      showSettings_(std::move(showSettings)) {}

bool SystemAccessibilityTrustProvider::isProcessTrusted() {
    // Only the granted state counts as trusted.
    return AccessibilityPermissions::trustState(*access_) == AccessibilityPermissions::TrustState::granted;
}

void SystemAccessibilityTrustProvider::openAccessibilitySettings() {
    // The answer is read again by whoever asks next.
    AccessibilityPermissions::requestTrust(*access_);
    logger_.notice("Button actions need write access to /dev/uinput. {}", UdevRule::remedy());
    // An empty callback leaves only the log line.
    if (showSettings_) showSettings_();
}

} // namespace korvel

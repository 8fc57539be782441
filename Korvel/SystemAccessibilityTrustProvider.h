#pragma once

#include "Korvel/AccessibilityTrustProviding.h"
#include "platform/log/Logger.h"

#include <memory>

namespace korvel {

class HIDAccessChecking;

// Trust as Linux grants it: write access to uinput, which our udev rule gives the user at the seat.
class SystemAccessibilityTrustProvider final : public AccessibilityTrustProviding {
public:
    explicit SystemAccessibilityTrustProvider(std::shared_ptr<HIDAccessChecking> access);

    bool isProcessTrusted() override;
    // Linux has no settings pane for it: checks again and logs where the rule that grants it lives.
    void openAccessibilitySettings() override;

private:
    std::shared_ptr<HIDAccessChecking> access_;
    Logger logger_{"com.velkarin.korvel", "Accessibility"};
};

} // namespace korvel

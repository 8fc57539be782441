#pragma once

#include "Korvel/state/AccessibilityTrustProviding.h"
#include "platform/log/Logger.h"

#include <functional>
#include <memory>

namespace korvel {

class HIDAccessChecking;

// Trust as Linux grants it (input access): write access to uinput, which our udev rule gives the
// user at the seat.
class SystemAccessibilityTrustProvider final : public AccessibilityTrustProviding {
public:
    // `showSettings` shows where the rule lives and how it is installed (a window of the shell).
    explicit SystemAccessibilityTrustProvider(std::shared_ptr<HIDAccessChecking> access,
                                              std::function<void()> showSettings = {});

    bool isProcessTrusted() override;
    // Linux has no settings pane for it: checks again, logs where the rule that grants it lives and
    // shows the same in `showSettings`.
    void openAccessibilitySettings() override;

private:
    std::shared_ptr<HIDAccessChecking> access_;
    std::function<void()> showSettings_;
    Logger logger_{"com.velkarin.korvel", "Accessibility"};
};

} // namespace korvel

#pragma once

#include "Korvel/profiles/SystemButtonAction.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// Performs one single action on the user's desktop. Nothing is reported to the caller: what fails
// is logged or skipped. Main thread only.
class ButtonActionExecuting {
public:
    virtual ~ButtonActionExecuting() = default;

    // A click of the button counted from 0.
    virtual void clickMouseButton(int64_t button) = 0;
    virtual void performSystemAction(SystemButtonAction action) = 0;
    // Key and modifier names of KeyboardShortcutEvents.
    virtual void postKeyboardShortcut(const std::string& key, const std::vector<std::string>& modifiers) = 0;
    virtual void openURL(const std::string& url) = 0;
};

} // namespace korvel

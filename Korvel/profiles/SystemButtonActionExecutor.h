#pragma once

#include "Korvel/profiles/ButtonActionExecuting.h"

#include <memory>

namespace korvel {

class SyntheticInputPosting;
class URLOpening;

// Performs actions through synthetic input (keys, mouse buttons, media keys) and the desktop's URL
// handler. It does not check whether posting is allowed before it posts (the application state
// holds actions back while it is not); it only reports that state in its log.
class SystemButtonActionExecutor final : public ButtonActionExecuting {
public:
    SystemButtonActionExecutor(std::shared_ptr<SyntheticInputPosting> input, std::shared_ptr<URLOpening> urls);

    // 0 to 4: the left, right, middle, side and extra buttons. Any other number clicks nothing.
    void clickMouseButton(int64_t button) override;
    void performSystemAction(SystemButtonAction action) override;
    void postKeyboardShortcut(const std::string& key, const std::vector<std::string>& modifiers) override;
    // Only web URLs (validatedWebURL) are handed to the desktop.
    void openURL(const std::string& url) override;

private:
    void tap(uint16_t evdevCode);

    std::shared_ptr<SyntheticInputPosting> input_;
    std::shared_ptr<URLOpening> urls_;
};

} // namespace korvel

/*
 * Carries out the button actions that post input or open a link. Mouse clicks, desktop keys and
 * keyboard shortcuts all become key press and release pairs sent through the shared
 * `SyntheticInputPosting`, while links go to `URLOpening` only after validation. A system action
 * is routed through `desktopRoute`, whose variant decides whether it becomes a shortcut, a single
 * key, or just a log notice. Failures are logged or skipped quietly, and no method reports them to
 * its caller.
 */
#include "Korvel/profiles/SystemButtonActionExecutor.h"

#include "Korvel/profiles/ButtonActionsLog.h"
#include "Korvel/profiles/KeyboardShortcutEvents.h"
#include "Korvel/profiles/SystemButtonActionRoutes.h"
#include "Korvel/profiles/WebURL.h"
#include "platform/input/SyntheticInputPosting.h"
#include "platform/input/VirtualKeyTranslation.h"
#include "platform/urls/URLOpening.h"

#include <fmt/format.h>

#include <linux/input-event-codes.h>

#include <array>

namespace korvel {

namespace {

// The stored button number is an index into this array: 0 is left, 1 right, 2 middle, 3 side and 4
// extra.
constexpr std::array<uint16_t, 5> mouseButtons{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};

// This combines one lambda per alternative into a single visitor, so `std::visit` picks the lambda
// that matches the held alternative.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// clang 14 (the fuzz build) deduces no aggregate template arguments by itself.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

SystemButtonActionExecutor::SystemButtonActionExecutor(std::shared_ptr<SyntheticInputPosting> input,
                                                       std::shared_ptr<URLOpening> urls)
    : input_(std::move(input)),
      urls_(std::move(urls)) {}

void SystemButtonActionExecutor::clickMouseButton(int64_t button) {
    // A stored number outside the five buttons never falls back to a left click.
    if (button < 0 || button >= static_cast<int64_t>(mouseButtons.size())) {
        buttonActionsLog().error("No mouse button {} to click (0 to 4 are left, right, middle, side and extra); "
                                 "nothing posted",
                                 button);
        return;
    }
    // For example, a stored 3 posts a press and then a release of `BTN_SIDE`.
    tap(mouseButtons[static_cast<std::size_t>(button)]);
}

void SystemButtonActionExecutor::performSystemAction(SystemButtonAction action) {
    // Only an unavailable route logs; the other two routes post input without a log line here.
    std::visit(Overloaded{
                   [this](const DesktopRoute::Shortcut& keys) { postKeyboardShortcut(keys.key, keys.modifiers); },
                   [this](const DesktopRoute::Key& key) { tap(key.evdevCode); },
                   [action](const DesktopRoute::Unavailable&) {
                       buttonActionsLog().notice("No desktop key for {}; nothing posted", displayName(action));
                   },
               },
               desktopRoute(action).value);
}

void SystemButtonActionExecutor::postKeyboardShortcut(const std::string& key,
                                                      const std::vector<std::string>& modifiers) {
    // A key name that has no key code stops the method before any event is posted, so no modifier
    // is left held down.
    const auto keyCode = KeyboardShortcutEvents::keyCode(key);
    if (!keyCode) {
        buttonActionsLog().error("No key code for shortcut key {}", key);
        return;
    }
    bool allPosted = true;
    // The loop does not stop at a failure, so the releases that come after a failed press or
    // translation are still attempted.
    for (const auto& step : KeyboardShortcutEvents::steps(*keyCode, modifiers)) {
        // The flags need no event of their own: the modifier presses before the key hold them.
        const auto evdevCode = VirtualKeyTranslation::evdevKeyCode(step.keyCode);
        // A key code with no evdev equivalent is skipped, and it marks the whole shortcut as not
        // fully posted.
        if (!evdevCode || !input_->postKey(*evdevCode, step.keyDown)) allPosted = false;
    }
    std::vector<std::string> parts = modifiers;
    parts.push_back(key);
    // For example, modifiers {"ctrl", "shift"} with key "t" log as "ctrl+shift+t", together with
    // whether every event went out.
    buttonActionsLog().notice("Posted {} (events created: {}, trusted: {})", fmt::join(parts, "+"), allPosted,
                              input_->isTrusted());
}

void SystemButtonActionExecutor::openURL(const std::string& url) {
    const auto webURL = validatedWebURL(url);
    // Text that `validatedWebURL` rejects is dropped without a log line, and nothing is opened.
    if (!webURL) return;
    urls_->open(webURL->absoluteString);
}

// A press that fails does not hold back the release.
void SystemButtonActionExecutor::tap(uint16_t evdevCode) {
    // The results of both posts are discarded, so a failed tap is not logged here.
    input_->postKey(evdevCode, true);
    input_->postKey(evdevCode, false);
}

} // namespace korvel

/*
 * Maps each system button action to how it is carried out. `shortcut` gives the design's key
 * combination, with Command as the main modifier. `desktopRoute` gives the Linux equivalent: a key
 * combination, one evdev key to tap, or Unavailable. Both are stateless switches over the action
 * enum, so either can be called from anywhere in any order.
 */
#include "Korvel/profiles/SystemButtonActionRoutes.h"

#include <linux/input-event-codes.h>

namespace korvel {

namespace {

using Shortcut = ButtonActionStep::KeyboardShortcut;

// Taking both arguments by value lets callers pass braced lists such as {"cmd", "shift"} directly;
// they are then moved into the Shortcut.
Shortcut keys(std::string key, std::vector<std::string> modifiers) { return {std::move(key), std::move(modifiers)}; }

} // namespace

std::optional<Shortcut> shortcut(SystemButtonAction action) {
    switch (action) {
    case SystemButtonAction::desktopLeft: return keys("left", {"ctrl"});
    case SystemButtonAction::desktopRight: return keys("right", {"ctrl"});
    case SystemButtonAction::spotlight: return keys("space", {"cmd"});
    case SystemButtonAction::screenshot: return keys("5", {"cmd", "shift"});
    case SystemButtonAction::copy: return keys("c", {"cmd"});
    case SystemButtonAction::paste: return keys("v", {"cmd"});
    case SystemButtonAction::cut: return keys("x", {"cmd"});
    case SystemButtonAction::undo: return keys("z", {"cmd"});
    case SystemButtonAction::redo: return keys("z", {"cmd", "shift"});
    case SystemButtonAction::browserBack: return keys("[", {"cmd"});
    case SystemButtonAction::browserForward: return keys("]", {"cmd"});
    case SystemButtonAction::zoomIn: return keys("=", {"cmd"});
    case SystemButtonAction::zoomOut: return keys("-", {"cmd"});
    // These actions are named one by one rather than caught by a default, so each one of them is
    // visibly routed to "no shortcut".
    case SystemButtonAction::missionControl:
    case SystemButtonAction::applicationWindows:
    case SystemButtonAction::showDesktop:
    case SystemButtonAction::launchpad:
    case SystemButtonAction::volumeUp:
    case SystemButtonAction::volumeDown:
    case SystemButtonAction::mute:
    case SystemButtonAction::playPause:
    case SystemButtonAction::nextTrack:
    case SystemButtonAction::previousTrack: return std::nullopt;
    }
    // Reached only by a value that matches none of the named enumerators, for instance one cast
    // from an integer; it is treated like an action without a shortcut.
    return std::nullopt;
}

// The keys are the most common defaults of the Linux desktops (GNOME first, then KDE Plasma and
// Cinnamon); editing and browsing take Control and Alt where the Apple shortcuts take Command.
DesktopRoute desktopRoute(SystemButtonAction action) {
    using Key = DesktopRoute::Key;
    // Every action that `shortcut` lists is named here as well, including the ten that have no
    // design shortcut.
    switch (action) {
    // The Super key alone opens the overview of windows, with its search field.
    case SystemButtonAction::missionControl: return {Key{KEY_LEFTMETA}};
    // Spotlight shares the Super tap with missionControl, so on Linux the two actions do the same
    // thing.
    case SystemButtonAction::spotlight: return {Key{KEY_LEFTMETA}};
    // No common key shows only the windows of the application in front.
    case SystemButtonAction::applicationWindows: return {DesktopRoute::Unavailable{}};
    // "cmd" stands for Super here, so showDesktop becomes Super+D.
    case SystemButtonAction::showDesktop: return {keys("d", {"cmd"})};
    // The design's Ctrl+arrow gains Alt here, so desktop switching is Ctrl+Alt+arrow.
    case SystemButtonAction::desktopLeft: return {keys("left", {"ctrl", "alt"})};
    case SystemButtonAction::desktopRight: return {keys("right", {"ctrl", "alt"})};
    // The grid of applications.
    case SystemButtonAction::launchpad: return {keys("a", {"cmd"})};
    // Print opens the desktop's screenshot tool.
    case SystemButtonAction::screenshot: return {Key{KEY_SYSRQ}};
    case SystemButtonAction::copy: return {keys("c", {"ctrl"})};
    case SystemButtonAction::paste: return {keys("v", {"ctrl"})};
    case SystemButtonAction::cut: return {keys("x", {"ctrl"})};
    case SystemButtonAction::undo: return {keys("z", {"ctrl"})};
    case SystemButtonAction::redo: return {keys("z", {"ctrl", "shift"})};
    // Browsers take Alt+arrow for history, in place of the design's Command with a bracket key.
    case SystemButtonAction::browserBack: return {keys("left", {"alt"})};
    case SystemButtonAction::browserForward: return {keys("right", {"alt"})};
    case SystemButtonAction::zoomIn: return {keys("=", {"ctrl"})};
    case SystemButtonAction::zoomOut: return {keys("-", {"ctrl"})};
    // The media keys exist only in this route, because `shortcut` returns none for them.
    case SystemButtonAction::volumeUp: return {Key{KEY_VOLUMEUP}};
    case SystemButtonAction::volumeDown: return {Key{KEY_VOLUMEDOWN}};
    case SystemButtonAction::mute: return {Key{KEY_MUTE}};
    case SystemButtonAction::playPause: return {Key{KEY_PLAYPAUSE}};
    case SystemButtonAction::nextTrack: return {Key{KEY_NEXTSONG}};
    case SystemButtonAction::previousTrack: return {Key{KEY_PREVIOUSSONG}};
    }
    // A value outside the named enumerators gets Unavailable rather than a guessed key.
    return {DesktopRoute::Unavailable{}};
}

} // namespace korvel

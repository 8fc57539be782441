#pragma once

#include "Korvel/profiles/ButtonActionStep.h"
#include "Korvel/profiles/SystemButtonAction.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace korvel {

// The keyboard shortcut of a system action as the design gives it, in the names of
// KeyboardShortcutEvents: the editing, browsing, desktop, Spotlight and screenshot actions (13);
// none for the other ten, which open an application or post a media key.
std::optional<ButtonActionStep::KeyboardShortcut> shortcut(SystemButtonAction action);

// How a Linux desktop runs a system action: the nearest common key combination (in the names of
// KeyboardShortcutEvents, "cmd" being the Super key), one evdev key tapped (Super alone, Print,
// the media keys), or nothing where desktops have no key for it.
struct DesktopRoute {
    using Shortcut = ButtonActionStep::KeyboardShortcut;
    struct Key {
        uint16_t evdevCode;
        bool operator==(const Key&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<Shortcut, Key, Unavailable> value;

    bool operator==(const DesktopRoute&) const = default;
};

DesktopRoute desktopRoute(SystemButtonAction action);

} // namespace korvel

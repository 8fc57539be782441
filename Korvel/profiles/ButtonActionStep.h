#pragma once

#include "Korvel/profiles/SystemButtonAction.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// One step of a sequence. The payload types are shared with ButtonAction's cases of the same name.
struct ButtonActionStep {
    // Run that system action.
    struct System {
        SystemButtonAction action;
        bool operator==(const System&) const = default;
    };
    // Press the key with the modifiers; the names are the ones the executor's key tables know.
    struct KeyboardShortcut {
        std::string key;
        std::vector<std::string> modifiers;
        bool operator==(const KeyboardShortcut&) const = default;
    };
    struct OpenURL {
        std::string url;
        bool operator==(const OpenURL&) const = default;
    };
    // Wait that long before the next step.
    struct DelayMilliseconds {
        int64_t milliseconds;
        bool operator==(const DelayMilliseconds&) const = default;
    };

    // Cases in declaration order.
    using Value = std::variant<System, KeyboardShortcut, OpenURL, DelayMilliseconds>;
    Value value;

    static ButtonActionStep system(SystemButtonAction action) { return {System{action}}; }
    static ButtonActionStep keyboardShortcut(std::string key, std::vector<std::string> modifiers) {
        return {KeyboardShortcut{std::move(key), std::move(modifiers)}};
    }
    static ButtonActionStep openURL(std::string url) { return {OpenURL{std::move(url)}}; }
    static ButtonActionStep delayMilliseconds(int64_t milliseconds) { return {DelayMilliseconds{milliseconds}}; }

    // The payload when the step is of that case, else null.
    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    // "system_copy", "key_command_shift_K" (no modifiers: "key__K"), "url_<url>", "delay_250".
    std::string id() const;
    // A one-line text for lists: the action's title, "command+shift+K", "Open: <url>", "Delay 250 ms".
    std::string summary() const;
    // Running it posts synthetic input events.
    bool requiresAccessibility() const;

    bool operator==(const ButtonActionStep&) const = default;
};

// The modifiers joined by "+", then "+" and the key; the key alone without modifiers. Names are
// used as they are.
std::string keyboardShortcutSummary(const ButtonActionStep::KeyboardShortcut& shortcut);

} // namespace korvel

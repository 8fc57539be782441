#pragma once

#include "Korvel/profiles/ButtonActionStep.h"
#include "Korvel/profiles/ButtonGestureActions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvel {

// What a diverted (or remapped) button does. Every case survives loading and saving, also those
// the button editor never makes (mouseButton, shellCommand).
struct ButtonAction {
    // A synthetic click of that button, counted from 0 (0 left, 1 right, 2 middle).
    struct MouseButton {
        int64_t button;
        bool operator==(const MouseButton&) const = default;
    };
    // Remapped inside the device to the control `controlId`, whose display name is `name`.
    struct DeviceControl {
        int64_t controlId;
        std::string name;
        bool operator==(const DeviceControl&) const = default;
    };
    using System = ButtonActionStep::System;
    struct Sequence {
        std::string name;
        std::vector<ButtonActionStep> steps;
        bool operator==(const Sequence&) const = default;
    };
    // Hold the button and move the pointer; the direction chooses the system action.
    struct Gesture {
        std::string name;
        ButtonGestureActions actions;
        bool operator==(const Gesture&) const = default;
    };
    using KeyboardShortcut = ButtonActionStep::KeyboardShortcut;
    using OpenURL = ButtonActionStep::OpenURL;
    // A command line that is carried and shown, never run.
    struct ShellCommand {
        std::string command;
        bool operator==(const ShellCommand&) const = default;
    };
    struct Disabled {
        bool operator==(const Disabled&) const = default;
    };

    // Cases in declaration order.
    using Value = std::variant<MouseButton, DeviceControl, System, Sequence, Gesture, KeyboardShortcut, OpenURL,
                               ShellCommand, Disabled>;
    Value value;

    static ButtonAction mouseButton(int64_t button) { return {MouseButton{button}}; }
    static ButtonAction deviceControl(int64_t controlId, std::string name) {
        return {DeviceControl{controlId, std::move(name)}};
    }
    static ButtonAction system(SystemButtonAction action) { return {System{action}}; }
    static ButtonAction sequence(std::string name, std::vector<ButtonActionStep> steps) {
        return {Sequence{std::move(name), std::move(steps)}};
    }
    static ButtonAction gesture(std::string name, ButtonGestureActions actions) {
        return {Gesture{std::move(name), actions}};
    }
    static ButtonAction keyboardShortcut(std::string key, std::vector<std::string> modifiers) {
        return {KeyboardShortcut{std::move(key), std::move(modifiers)}};
    }
    static ButtonAction openURL(std::string url) { return {OpenURL{std::move(url)}}; }
    static ButtonAction shellCommand(std::string command) { return {ShellCommand{std::move(command)}}; }
    static ButtonAction disabled() { return {Disabled{}}; }

    // The payload when the action is of that case, else null.
    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    // "mouse_3", "control_195", "system_copy", "sequence_<name>_<steps>", "gesture_<name>", "key_<key>"
    // (modifiers left out), "url_<url>", "cmd_<command>", "disabled".
    std::string id() const;
    // A one-line text for lists, such as "Left Click", "Back (0x00C3)" or "Sequence (2 steps)".
    std::string summary() const;
    // The category word of logs and analytics: "navigation", "system", "gesture", "keyboard" or
    // "disabled".
    std::string_view actionCategory() const;
    // Running it posts synthetic input events.
    bool requiresAccessibility() const;
    // A gesture with at least one direction.
    bool hasGestureActions() const;

    bool operator==(const ButtonAction&) const = default;
};

} // namespace korvel

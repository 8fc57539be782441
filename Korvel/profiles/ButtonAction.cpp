/*
 * Derives the views of a ButtonAction: an identifier, a one-line summary, a category word, whether
 * running it posts synthetic input, and whether a gesture has any direction. Each method visits
 * the variant and picks one branch per case at compile time, with a final else for Disabled. The
 * cases shared with ButtonActionStep reuse its keyboardShortcutSummary, and System cases defer to
 * the SystemButtonAction functions rawValue, displayName and requiresAccessibility. None of these
 * methods keeps state between calls.
 */
#include "Korvel/profiles/ButtonAction.h"

#include "Korvel/profiles/TextTrimming.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace korvel {
namespace {

// The number one above `button`, as text; the largest number has no successor in 64 bits.
std::string successorText(int64_t button) {
    // Adding one to the largest int64_t would overflow, so that single value has its successor
    // written out; every other value, negative ones included, goes through button + 1.
    if (button == std::numeric_limits<int64_t>::max()) return "9223372036854775808";
    return std::to_string(button + 1);
}

} // namespace

std::string ButtonAction::id() const {
    return std::visit(
        [](const auto& action) -> std::string {
            using Case = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Case, MouseButton>) {
                return "mouse_" + std::to_string(action.button);
            } else if constexpr (std::is_same_v<Case, DeviceControl>) {
                return "control_" + std::to_string(action.controlId);
            } else if constexpr (std::is_same_v<Case, System>) {
                return "system_" + std::string(rawValue(action.action));
            } else if constexpr (std::is_same_v<Case, Sequence>) {
                // The name goes in untrimmed and the step count is appended, so two sequences with
                // the same name but different lengths get different ids, e.g. "Copy" with 3 steps
                // gives "sequence_Copy_3".
                return "sequence_" + action.name + "_" + std::to_string(action.steps.size());
            } else if constexpr (std::is_same_v<Case, Gesture>) {
                return "gesture_" + action.name;
            } else if constexpr (std::is_same_v<Case, KeyboardShortcut>) {
                return "key_" + action.key;
            } else if constexpr (std::is_same_v<Case, OpenURL>) {
                return "url_" + action.url;
            } else if constexpr (std::is_same_v<Case, ShellCommand>) {
                return "cmd_" + action.command;
            } else {
                return "disabled";
            }
        },
        value);
}

std::string ButtonAction::summary() const {
    return std::visit(
        [](const auto& action) -> std::string {
            using Case = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Case, MouseButton>) {
                // Buttons are counted from 0, so values 3 and up read one higher through
                // successorText, e.g. 3 gives "Button 4".
                switch (action.button) {
                case 0: return "Left Click";
                case 1: return "Right Click";
                case 2: return "Middle Click";
                default: return "Button " + successorText(action.button);
                }
            } else if constexpr (std::is_same_v<Case, DeviceControl>) {
                // A 32-bit "%04X" field, as the control ids of the device are shown elsewhere.
                return fmt::format("{} (0x{:04X})", action.name, static_cast<uint32_t>(action.controlId));
            } else if constexpr (std::is_same_v<Case, System>) {
                return std::string(displayName(action.action));
            } else if constexpr (std::is_same_v<Case, Sequence>) {
                // Trimming only affects what is shown, while id() keeps the stored name as it is;
                // a name made only of spaces falls back to the step count, e.g. "Sequence (2
                // steps)".
                auto name = trimmedWhitespaceAndNewlines(action.name);
                if (!name.empty()) return name;
                return "Sequence (" + std::to_string(action.steps.size()) + " steps)";
            } else if constexpr (std::is_same_v<Case, Gesture>) {
                auto name = trimmedWhitespaceAndNewlines(action.name);
                if (!name.empty()) return name;
                return "Gesture Action";
            } else if constexpr (std::is_same_v<Case, KeyboardShortcut>) {
                return keyboardShortcutSummary(action);
            } else if constexpr (std::is_same_v<Case, OpenURL>) {
                return "Open: " + action.url;
            } else if constexpr (std::is_same_v<Case, ShellCommand>) {
                return "Run: " + action.command;
            } else {
                return "Disabled";
            }
        },
        value);
}

bool ButtonAction::requiresAccessibility() const {
    return std::visit(
        [](const auto& action) -> bool {
            using Case = std::decay_t<decltype(action)>;
            // Both cases post synthetic events whatever they carry, so their payload is not looked
            // at.
            if constexpr (std::is_same_v<Case, MouseButton> || std::is_same_v<Case, KeyboardShortcut>) {
                return true;
            } else if constexpr (std::is_same_v<Case, System>) {
                return korvel::requiresAccessibility(action.action);
            } else if constexpr (std::is_same_v<Case, Sequence>) {
                // An empty sequence gives false, since any_of over no steps is false.
                return std::any_of(action.steps.begin(), action.steps.end(),
                                   [](const ButtonActionStep& step) { return step.requiresAccessibility(); });
            } else if constexpr (std::is_same_v<Case, Gesture>) {
                // Only the directions that are set count, so a gesture with no direction gives
                // false.
                const auto present = action.actions.configuredActions();
                return std::any_of(present.begin(), present.end(),
                                   [](SystemButtonAction each) { return korvel::requiresAccessibility(each); });
            } else {
                // DeviceControl, OpenURL, ShellCommand and Disabled all end here.
                return false;
            }
        },
        value);
}

bool ButtonAction::hasGestureActions() const {
    // as<Gesture>() is null for every other case, so a non-gesture gives false without looking
    // further.
    const auto* gesture = as<Gesture>();
    return gesture && !gesture->actions.isEmpty();
}

std::string_view ButtonAction::actionCategory() const {
    // There is one overload per case and no generic fallback, so a case added to Value without its
    // own overload here stops std::visit from compiling. Several cases share a word, e.g.
    // MouseButton, DeviceControl and OpenURL are all "navigation".
    struct Category {
        std::string_view operator()(const MouseButton&) const { return "navigation"; }
        std::string_view operator()(const DeviceControl&) const { return "navigation"; }
        std::string_view operator()(const System&) const { return "system"; }
        std::string_view operator()(const Sequence&) const { return "system"; }
        std::string_view operator()(const Gesture&) const { return "gesture"; }
        std::string_view operator()(const KeyboardShortcut&) const { return "keyboard"; }
        std::string_view operator()(const OpenURL&) const { return "navigation"; }
        std::string_view operator()(const ShellCommand&) const { return "system"; }
        std::string_view operator()(const Disabled&) const { return "disabled"; }
    };
    // The words are string literals, so the returned views stay valid after the call.
    return std::visit(Category{}, value);
}

} // namespace korvel

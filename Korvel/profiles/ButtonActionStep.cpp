/*
 * Gives a ButtonActionStep its identifier, its list summary and its input-permission flag by
 * visiting its four cases. It also provides keyboardShortcutSummary, which ButtonAction's shortcut
 * case uses as well. Summaries show key and modifier names through KeyboardShortcutEvents' display
 * names, while identifiers keep the stored names.
 */
#include "Korvel/profiles/ButtonActionStep.h"

#include "Korvel/profiles/KeyboardShortcutEvents.h"

#include <type_traits>

namespace korvel {
namespace {

// No parts give empty text, and a single part is returned without a separator, e.g.
// {"command","shift"} with "_" gives "command_shift".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

} // namespace

std::string keyboardShortcutSummary(const ButtonActionStep::KeyboardShortcut& shortcut) {
    // The stored names stay as saved; the user reads the Linux keyboard's.
    std::vector<std::string> shown;
    for (const auto& name : shortcut.modifiers) {
        // A modifier with no display name is shown by its stored name, so unknown names still
        // appear.
        shown.emplace_back(KeyboardShortcutEvents::modifierDisplayName(name).value_or(name));
    }
    auto modifiers = joined(shown, "+");
    const auto key = KeyboardShortcutEvents::keyDisplayName(shortcut.key);
    // With no modifiers the key stands alone, without a leading "+".
    if (modifiers.empty()) return key;
    return modifiers + "+" + key;
}

std::string ButtonActionStep::id() const {
    return std::visit(
        [](const auto& step) -> std::string {
            using Case = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Case, System>) {
                return "system_" + std::string(rawValue(step.action));
            } else if constexpr (std::is_same_v<Case, KeyboardShortcut>) {
                return "key_" + joined(step.modifiers, "_") + "_" + step.key;
            } else if constexpr (std::is_same_v<Case, OpenURL>) {
                return "url_" + step.url;
            } else {
                // The final else is DelayMilliseconds, the only case left; the number is written
                // as stored, so -5 gives "delay_-5", although the dispatcher waits 0 ms for it.
                return "delay_" + std::to_string(step.milliseconds);
            }
        },
        value);
}

std::string ButtonActionStep::summary() const {
    return std::visit(
        [](const auto& step) -> std::string {
            using Case = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Case, System>) {
                return std::string(displayName(step.action));
            } else if constexpr (std::is_same_v<Case, KeyboardShortcut>) {
                return keyboardShortcutSummary(step);
            } else if constexpr (std::is_same_v<Case, OpenURL>) {
                return "Open: " + step.url;
            } else {
                return "Delay " + std::to_string(step.milliseconds) + " ms";
            }
        },
        value);
}

bool ButtonActionStep::requiresAccessibility() const {
    if (const auto* step = as<System>()) return korvel::requiresAccessibility(step->action);
    // OpenURL and delay steps give false; only shortcuts, and system actions whose own rule says
    // so, count.
    return as<KeyboardShortcut>() != nullptr;
}

} // namespace korvel

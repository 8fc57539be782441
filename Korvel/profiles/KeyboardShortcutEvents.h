#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel {

// The vocabulary of keyboard shortcuts: key and modifier names as users write them, turned into
// the virtual key codes and event flags of a US keyboard in the Apple layout. Pure: the posting
// edge translates codes to evdev (platform/input/VirtualKeyTranslation).
namespace KeyboardShortcutEvents {

namespace EventFlags {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t numericPad = 0x200000;
inline constexpr uint64_t secondaryFunction = 0x800000;
} // namespace EventFlags

// One keyboard event to post.
struct Step {
    uint16_t keyCode;
    bool keyDown;
    uint64_t flags; // replaces the event's flags
    bool operator==(const Step&) const = default;
};

struct Modifier {
    uint16_t keyCode;
    uint64_t flag;
    bool operator==(const Modifier&) const = default;
};

// Lower-case key name to virtual key code: the 59 names of the key table and the Linux names of the
// two erase keys, made once.
const std::unordered_map<std::string, uint16_t>& keyCodesByName();

// The name without blanks at either end, lower-cased; none when the table has no such key.
std::optional<uint16_t> keyCode(std::string_view name);

// The name the user reads for a stored key name: "Backspace" for every name of that key (the stored
// "delete" among them), the name itself otherwise.
std::string keyDisplayName(std::string_view name);

// The name lower-cased but not trimmed: "cmd", "command", "⌘", "shift", "⇧", "opt", "option",
// "alt", "⌥", "ctrl", "control", "⌃". None for any other name.
std::optional<Modifier> modifier(std::string_view name);

// What a Linux keyboard calls the modifier of that name: "Super" (the stored command names),
// "Alt", "Ctrl" or "Shift". None for a name `modifier` does not know.
std::optional<std::string_view> modifierDisplayName(std::string_view name);

// Modifier presses in the given order (each carrying the flags of those pressed so far), the key
// down and up, then the modifier releases in reverse order. Unknown modifier names are left out,
// repeated ones kept.
std::vector<Step> steps(uint16_t keyCode, const std::vector<std::string>& modifierNames);

} // namespace KeyboardShortcutEvents

} // namespace korvel

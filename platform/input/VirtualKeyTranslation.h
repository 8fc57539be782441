#pragma once

#include <cstdint>
#include <optional>

namespace korvel {

// The application names keys by the virtual key codes of a US keyboard in the Apple layout; uinput
// takes evdev codes. Event flags have no counterpart here: a modifier is held by posting its key.
namespace VirtualKeyTranslation {

// The evdev KEY_* code of a virtual key code: the keys of the shortcut key table and the four
// modifiers (command is the Super key). None for any other code.
std::optional<uint16_t> evdevKeyCode(uint16_t virtualKeyCode);

} // namespace VirtualKeyTranslation

} // namespace korvel

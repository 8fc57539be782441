#pragma once

namespace korvel {

// Ends the process with `status` at once, without exit handlers or static destructors: threads of
// the device runtime, the HID manager or the bus may still run, and the static objects they use
// must not be destroyed under them. The log and the standard streams are flushed first.
[[noreturn]] void endProcessWithoutExitHandlers(int status);

} // namespace korvel

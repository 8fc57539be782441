#pragma once

#include <chrono>
#include <memory>

namespace korvel {

class DeviceRuntimeControlling;

// Hands every diverted control back through the runtime itself, on a thread of its own, and
// waits for it at most `limit`: for an exit the main loop never returns from (Qt ends the process
// when the display connection breaks). True when the restore ended within the limit; a runtime
// that restores nothing counts as ended. A restore cut off at the limit is logged with what it left
// diverted.
bool restoreButtonsOutsideMainLoop(const std::shared_ptr<DeviceRuntimeControlling>& runtime,
                                   std::chrono::milliseconds limit);

} // namespace korvel

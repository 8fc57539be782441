#pragma once

#include "platform/log/Logger.h"

namespace korvel {

// The log of the button-action runtime (executor and gesture recogniser), made on first use.
const Logger& buttonActionsLog();

} // namespace korvel

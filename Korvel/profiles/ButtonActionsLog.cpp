#include "Korvel/profiles/ButtonActionsLog.h"

namespace korvel {

// One logger, built on the first call and shared on every later call.
const Logger& buttonActionsLog() {
    static const Logger log("com.velkarin.korvel", "ButtonActions");
    return log;
}

} // namespace korvel

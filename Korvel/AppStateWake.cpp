#include "Korvel/AppState.h"

namespace korvel {

// Stub: the wake handler lands here.
void AppState::handleSystemWake() {}

} // namespace korvel

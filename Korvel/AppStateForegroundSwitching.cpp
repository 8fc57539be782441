#include "Korvel/AppState.h"

namespace korvel {

// Stub: foreground switching lands here.
std::optional<AppProfile> AppState::handleForegroundApplicationChange(const std::optional<std::string>&) {
    return std::nullopt;
}

} // namespace korvel

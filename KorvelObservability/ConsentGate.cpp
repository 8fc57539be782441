/*
 * Reads and writes the consent flag only under its mutex.
 */
#include "KorvelObservability/ConsentGate.h"

namespace korvel {

bool ConsentGate::isEnabled() const {
    const std::lock_guard guard(lock_);
    return enabled_;
}

void ConsentGate::setEnabled(bool enabled) {
    const std::lock_guard guard(lock_);
    enabled_ = enabled;
}

} // namespace korvel

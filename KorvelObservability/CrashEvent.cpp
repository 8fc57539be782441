/*
 * Maps each crash level to the lower-case text that events and breadcrumbs carry.
 */
#include "KorvelObservability/CrashEvent.h"

namespace korvel {

std::string_view rawValue(CrashLevel level) {
    switch (level) {
    case CrashLevel::debug: return "debug";
    case CrashLevel::info: return "info";
    case CrashLevel::warning: return "warning";
    case CrashLevel::error: return "error";
    case CrashLevel::fatal: return "fatal";
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer.
    return "error";
}

} // namespace korvel

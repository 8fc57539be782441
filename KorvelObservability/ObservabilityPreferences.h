#pragma once

#include <cstdint>

namespace korvel {

// The user's consent, one switch per channel. The notice version is kept with them; no client
// behaviour depends on it.
struct ObservabilityPreferences {
    bool analyticsEnabled = false;
    bool crashDiagnosticsEnabled = false;
    int64_t noticeVersion = 0;

    bool operator==(const ObservabilityPreferences&) const = default;
};

} // namespace korvel

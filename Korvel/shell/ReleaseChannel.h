#pragma once

#include "KorvelObservability/ObservabilityBundle.h"

#include <functional>
#include <optional>
#include <string>

namespace korvel {

enum class ReleaseChannel { stable, beta };

// The channel this copy was released on: KORVEL_CHANNEL when it names one ("beta" or "candidate"
// is beta, "stable" is stable; trimmed, any case), else the build's "KorvelReleaseChannel" read
// the same way; anything else is stable.
ReleaseChannel currentReleaseChannel(const std::function<std::optional<std::string>(const std::string&)>& environment,
                                     const ObservabilityBundle& bundle);

// The same over the process environment and this build's keys.
ReleaseChannel currentReleaseChannel();

} // namespace korvel

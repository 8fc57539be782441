/*
 * Builds the error's text once, from its failure list, so what() can return a pointer that stays
 * valid as long as the error lives.
 */
#include "features/TelemetryRefreshError.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace korvel {

namespace {

std::string describe(const std::vector<std::string>& failures) {
    if (failures.empty()) return "No usable telemetry was read from the device.";
    return fmt::format("No usable telemetry was read from the device: {}", fmt::join(failures, "; "));
}

} // namespace

// describe reads the member failures_, not the moved-from parameter. This works because failures_
// is declared, and so initialised, before description_.
TelemetryRefreshError::TelemetryRefreshError(std::vector<std::string> failures)
    : failures_(std::move(failures)),
      description_(describe(failures_)) {}

} // namespace korvel

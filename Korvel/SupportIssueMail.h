#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Until the full diagnostics report exists: a draft to the support address whose subject is
// "[Bug] Device telemetry: " and the telemetry quality, at most 120 characters, percent-encoded.
// An empty address gives a draft without a recipient.
std::string makeSupportIssueMailURL(std::string_view supportAddress, std::string_view telemetryQuality);

} // namespace korvel

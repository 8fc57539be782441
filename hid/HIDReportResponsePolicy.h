#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Whether an input report answers the one outstanding request of a handle. Replies are matched by
// their header alone: report id, device index and the echoed request bytes.
namespace HIDReportResponsePolicy {

bool matches(const std::optional<std::vector<uint8_t>>& request, std::span<const uint8_t> response,
             bool acceptsHIDPP10ErrorForLongRequest);

// Each takes the request first and the reply second, both at least 4 bytes long.
bool matchesShortRequest(std::span<const uint8_t> request, std::span<const uint8_t> response);
bool matchesLongRequest(std::span<const uint8_t> request, std::span<const uint8_t> response);
bool matchesHIDPP10Error(std::span<const uint8_t> request, std::span<const uint8_t> response);

} // namespace HIDReportResponsePolicy

} // namespace korvel

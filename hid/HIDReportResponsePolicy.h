#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Whether an input report answers the one outstanding request of a handle. Replies are matched by
// their header alone: report id, device index and the echoed request bytes (for HID++ 2.0 the
// function and software id byte). Reports of any length are safe to pass.
namespace HIDReportResponsePolicy {

bool matches(const std::optional<std::vector<uint8_t>>& request, std::span<const uint8_t> response,
             bool acceptsHIDPP10ErrorForLongRequest);

} // namespace HIDReportResponsePolicy

} // namespace korvel

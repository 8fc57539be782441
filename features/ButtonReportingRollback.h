#pragma once

#include <cstdint>
#include <optional>

namespace korvel {

// The reporting state of one control: what a failed button write puts back.
struct ButtonReportingRollback {
    uint16_t controlId = 0;
    std::optional<uint16_t> targetCID; // absent: not remapped
    bool diverted = false;

    bool operator==(const ButtonReportingRollback&) const = default;
};

} // namespace korvel

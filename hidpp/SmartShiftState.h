#pragma once

#include "hidpp/SmartShiftMode.h"

#include <optional>

namespace korvel {

// The wheel's mode with its SmartShift threshold: absent for free spin, 50 for a
// permanently engaged ratchet.
struct SmartShiftState {
    SmartShiftMode mode = SmartShiftMode::ratcheted;
    std::optional<int> threshold;

    bool operator==(const SmartShiftState&) const = default;
};

} // namespace korvel

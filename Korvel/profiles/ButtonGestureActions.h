#pragma once

#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/profiles/SystemButtonAction.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace korvel {

// The system action of a gesture for each direction; an absent one means that direction does
// nothing.
struct ButtonGestureActions {
    std::optional<SystemButtonAction> up = std::nullopt;
    std::optional<SystemButtonAction> down = std::nullopt;
    std::optional<SystemButtonAction> left = std::nullopt;
    std::optional<SystemButtonAction> right = std::nullopt;

    std::optional<SystemButtonAction> action(GestureDirection direction) const;
    bool isEmpty() const;
    std::size_t configuredCount() const;
    // The present actions in the order up, down, left, right.
    std::vector<SystemButtonAction> configuredActions() const;

    bool operator==(const ButtonGestureActions&) const = default;
};

} // namespace korvel

/*
 * Maps each of the four gesture directions to an optional system action, and counts or lists the
 * directions that have one.
 */
#include "Korvel/profiles/ButtonGestureActions.h"

namespace korvel {

std::optional<SystemButtonAction> ButtonGestureActions::action(GestureDirection direction) const {
    switch (direction) {
    case GestureDirection::up: return up;
    case GestureDirection::down: return down;
    case GestureDirection::left: return left;
    case GestureDirection::right: return right;
    }
    // Reached only for a value outside the four enumerators, which then maps to no action.
    return std::nullopt;
}

bool ButtonGestureActions::isEmpty() const { return configuredCount() == 0; }

std::size_t ButtonGestureActions::configuredCount() const { return configuredActions().size(); }

std::vector<SystemButtonAction> ButtonGestureActions::configuredActions() const {
    std::vector<SystemButtonAction> actions;
    for (const auto& present : {up, down, left, right}) {
        if (present) actions.push_back(*present);
    }
    return actions;
}

} // namespace korvel

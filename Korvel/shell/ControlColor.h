#pragma once

namespace korvel {

// A colour of the shared controls, by role or by name; the widget layer resolves it against the
// palette in use.
struct ControlColor {
    enum class Role {
        primary,
        secondary,
        accent,
        quaternaryFill,
        red,
        orange,
        green,
        black,
        white,
    };

    Role role = Role::primary;
    double opacity = 1.0;

    bool operator==(const ControlColor&) const = default;
};

} // namespace korvel

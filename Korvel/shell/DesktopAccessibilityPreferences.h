#pragma once

#include <optional>

namespace korvel {

// The desktop's accessibility preferences that the shell's widgets take as inputs: a running refresh
// shows a still arrow, glass cards are a plain fill, and the popover's status area grows with its
// text instead of clipping it.
struct DesktopAccessibilityPreferences {
    // GNOME's "Large Text" switch sets this scale; from it on, text no longer fits fixed heights.
    static constexpr double accessibilityTextScale = 1.25;

    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool accessibilityTextSize = false;

    // From the desktop's settings (org.gnome.desktop.interface's enable-animations and
    // text-scaling-factor, org.gnome.desktop.a11y.interface's high-contrast); a setting the desktop
    // does not have leaves its preference off.
    static DesktopAccessibilityPreferences
    of(std::optional<bool> enableAnimations, std::optional<double> textScalingFactor, std::optional<bool> highContrast);

    bool operator==(const DesktopAccessibilityPreferences&) const = default;
};

} // namespace korvel

#include "Korvel/shell/DesktopAccessibilityPreferences.h"

namespace korvel {

DesktopAccessibilityPreferences DesktopAccessibilityPreferences::of(std::optional<bool> enableAnimations,
                                                                    std::optional<double> textScalingFactor,
                                                                    std::optional<bool> highContrast) {
    DesktopAccessibilityPreferences preferences;
    preferences.reduceMotion = enableAnimations == false;
    // High contrast asks for solid surfaces: no translucent card over the window behind.
    preferences.reduceTransparency = highContrast == true;
    preferences.accessibilityTextSize = textScalingFactor && *textScalingFactor >= accessibilityTextScale;
    return preferences;
}

} // namespace korvel

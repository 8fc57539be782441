/*
 * Picks white or black foreground for a tint by its contrast against white.
 */
#include "Korvel/shell/ContrastingForeground.h"

#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

double linearisedComponent(double component) {
    const double c = std::clamp(component, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double ContrastingForeground::relativeLuminance(RGB color) {
    return 0.2126 * linearisedComponent(color.red) + 0.7152 * linearisedComponent(color.green) +
           0.0722 * linearisedComponent(color.blue);
}

ContrastingForeground::Result ContrastingForeground::resolve(std::optional<RGB> tint, double minimumRatio) {
    if (!tint) return Result::primary;
    // White's luminance is 1, so its contrast is 1.05 / (L + 0.05). A black tint gives 21, which
    // picks white for a 4.5 minimum; a white tint gives 1, which picks black.
    const double whiteContrast = 1.05 / (relativeLuminance(*tint) + 0.05);
    return whiteContrast >= minimumRatio ? Result::white : Result::black;
}

} // namespace korvel

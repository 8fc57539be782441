#pragma once

#include <optional>

namespace korvel {

// Text or symbol colour over a tinted fill: white when white contrasts enough with the tint, else
// black; the primary colour when there is no tint.
struct ContrastingForeground {
    struct RGB {
        double red = 0;
        double green = 0;
        double blue = 0;
    };

    enum class Result { primary, white, black };

    // Relative luminance of a colour whose components are clamped to 0...1.
    static double relativeLuminance(RGB color);
    static Result resolve(std::optional<RGB> tint, double minimumRatio);
};

} // namespace korvel

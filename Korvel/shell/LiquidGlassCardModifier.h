#pragma once

#include "Korvel/shell/ControlColor.h"

namespace korvel {

// The card look of the setup notice and of the section cards: a translucent rounded panel with a
// hairline outline. The outline and the size never depend on the reduce-transparency setting.
struct LiquidGlassCardModifier {
    enum class Background {
        regularMaterial,    // translucent
        tertiaryBackground, // plain fill
    };

    static constexpr double standardCornerRadius = 8.0;
    static constexpr double borderWidth = 0.5; // straddles the outline
    static constexpr ControlColor borderColor{ControlColor::Role::secondary, 0.14};

    double cornerRadius = standardCornerRadius;
    bool reduceTransparency = false;

    Background background() const {
        return reduceTransparency ? Background::tertiaryBackground : Background::regularMaterial;
    }

    bool operator==(const LiquidGlassCardModifier&) const = default;
};

} // namespace korvel

/*
 * Derives the shared controls' fonts and colours from the application font and palette.
 * controlFont scales the base point size for each text style. resolvedControlColor maps a
 * ControlColor role to a palette colour or a fixed colour, mutes some fixed hues when disabled,
 * and then applies the colour's opacity. rgbOf turns a QColor into the RGB triple that
 * ContrastingForeground takes.
 */
#include "Korvel/app/ControlPalette.h"

namespace korvel {

QFont controlFont(const QFont& base, ControlTextStyle style, QFont::Weight weight) {
    QFont font = base;
    // A font sized in pixels reports -1 points, so 10 points is used as the base then. For
    // example, a 12 pt base gives caption 10.8 pt and caption2 10.2 pt.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
    case ControlTextStyle::callout: font.setPointSizeF(size); break;
    case ControlTextStyle::caption: font.setPointSizeF(size * 0.9); break;
    case ControlTextStyle::caption2: font.setPointSizeF(size * 0.85); break;
    }
    font.setWeight(weight);
    return font;
}

QColor resolvedControlColor(const ControlColor& color, const QPalette& palette, QPalette::ColorGroup group) {
    using Role = ControlColor::Role;
    QColor resolved;
    switch (color.role) {
    case Role::primary: resolved = palette.color(group, QPalette::WindowText); break;
    case Role::secondary: resolved = palette.color(group, QPalette::PlaceholderText); break;
    case Role::accent: resolved = palette.color(group, QPalette::Highlight); break;
    case Role::quaternaryFill:
        resolved = palette.color(group, QPalette::WindowText);
        // Window text at 10% alpha; the opacity below multiplies this further.
        resolved.setAlphaF(0.1f);
        break;
    case Role::red: resolved = QColor(0xFF, 0x3B, 0x30); break;
    case Role::orange: resolved = QColor(0xFF, 0x95, 0x00); break;
    case Role::green: resolved = QColor(0x28, 0xB4, 0x46); break;
    case Role::black: resolved = Qt::black; break;
    case Role::white: resolved = Qt::white; break;
    }
    // Counts on red to green being consecutive in Role. When disabled, these keep their hue and
    // lightness but drop to 30% saturation.
    if (group == QPalette::Disabled && color.role >= Role::red && color.role <= Role::green) {
        resolved = resolved.toHsl();
        resolved.setHslF(resolved.hslHueF(), resolved.hslSaturationF() * 0.3f, resolved.lightnessF());
    }
    // Opacity multiplies any alpha already set; for example, quaternaryFill with opacity 0.5 ends
    // at 0.05.
    resolved.setAlphaF(static_cast<float>(resolved.alphaF() * color.opacity));
    return resolved;
}

ContrastingForeground::RGB rgbOf(const QColor& color) {
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF()};
}

} // namespace korvel

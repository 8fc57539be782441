/*
 * Gives each sidebar section its stored raw text, title, symbol, tint and group, and turns stored
 * text back into a section. It also lists each group's sections and turns a tint into an RGB
 * colour. Whether white text reads well on a tile is left to ContrastingForeground.
 */
#include "Korvel/shell/MainWindowSection.h"

#include "Korvel/shell/ContrastingForeground.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Display order within the Mouse group. The app group holds the other two sections, and together
// the two arrays cover all six cases.
constexpr std::array<MainWindowSection, 4> mainWindowMouseSections = {
    MainWindowSection::device, MainWindowSection::tune, MainWindowSection::buttons, MainWindowSection::profiles};
constexpr std::array<MainWindowSection, 2> mainWindowAppSections = {MainWindowSection::general,
                                                                    MainWindowSection::about};

} // namespace

// Each switch here lists every enumerator, so the trailing return is reached only for a value
// outside the enum. It then falls back to Device, matching how an unknown stored selection is
// shown.
std::string_view rawValue(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::device: return "device";
    case MainWindowSection::tune: return "tune";
    case MainWindowSection::buttons: return "buttons";
    case MainWindowSection::profiles: return "profiles";
    case MainWindowSection::general: return "general";
    case MainWindowSection::about: return "about";
    }
    return "device";
}

std::string_view title(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::device: return "Device";
    case MainWindowSection::tune: return "Tune";
    case MainWindowSection::buttons: return "Buttons";
    case MainWindowSection::profiles: return "Profiles";
    case MainWindowSection::general: return "General";
    case MainWindowSection::about: return "About";
    }
    return "Device";
}

std::string_view symbolName(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::device: return "computermouse";
    case MainWindowSection::tune: return "slider.horizontal.3";
    case MainWindowSection::buttons: return "cursorarrow.click.2";
    case MainWindowSection::profiles: return "person.2";
    case MainWindowSection::general: return "gearshape";
    case MainWindowSection::about: return "info.circle";
    }
    return "computermouse";
}

MainWindowSectionTint tint(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::device: return MainWindowSectionTint::accent;
    case MainWindowSection::tune: return MainWindowSectionTint::purple;
    case MainWindowSection::buttons: return MainWindowSectionTint::orange;
    case MainWindowSection::profiles: return MainWindowSectionTint::pink;
    case MainWindowSection::general: return MainWindowSectionTint::gray;
    case MainWindowSection::about: return MainWindowSectionTint::blue;
    }
    return MainWindowSectionTint::accent;
}

// Anything not listed, including any enumerator added later, lands in the Mouse group.
MainWindowSectionGroup group(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::general:
    case MainWindowSection::about: return MainWindowSectionGroup::app;
    default: return MainWindowSectionGroup::mouse;
    }
}

// A linear scan over all six cases with an exact, case-sensitive compare. "device" gives Device,
// but "Device" or " device" gives none, and the caller then falls back.
std::optional<MainWindowSection> mainWindowSectionFromRawValue(std::string_view raw) {
    for (const auto section : mainWindowSectionAllCases) {
        if (rawValue(section) == raw) return section;
    }
    return std::nullopt;
}

// Any group other than mouse counts as app.
std::string_view rawValue(MainWindowSectionGroup group) {
    return group == MainWindowSectionGroup::mouse ? "mouse" : "app";
}

std::string_view title(MainWindowSectionGroup group) {
    return group == MainWindowSectionGroup::mouse ? "Mouse" : "App";
}

// The spans point into the static arrays above, so they stay valid for the whole run and need no
// copying.
std::span<const MainWindowSection> sections(MainWindowSectionGroup group) {
    if (group == MainWindowSectionGroup::mouse) return mainWindowMouseSections;
    return mainWindowAppSections;
}

// Only accent depends on the caller. The other tints are fixed light-appearance values, whatever
// accent colour is passed.
MainWindowTintColor tintColor(MainWindowSectionTint tint, MainWindowTintColor accentColor) {
    // The desktop's named system colours (light appearance).
    switch (tint) {
    case MainWindowSectionTint::accent: return accentColor;
    case MainWindowSectionTint::purple: return {175 / 255.0, 82 / 255.0, 222 / 255.0};
    case MainWindowSectionTint::orange: return {1.0, 149 / 255.0, 0.0};
    case MainWindowSectionTint::pink: return {1.0, 45 / 255.0, 85 / 255.0};
    case MainWindowSectionTint::gray: return {142 / 255.0, 142 / 255.0, 147 / 255.0};
    case MainWindowSectionTint::blue: return {0.0, 122 / 255.0, 1.0};
    }
    return accentColor;
}

// Copies the components into ContrastingForeground's RGB. The answer is true only when the
// resolver picks white; every other result means black text.
bool prefersWhiteForeground(MainWindowTintColor background, double minimumRatio) {
    return ContrastingForeground::resolve(ContrastingForeground::RGB{background.red, background.green, background.blue},
                                          minimumRatio) == ContrastingForeground::Result::white;
}

} // namespace korvel

#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace korvel {

// The sections of the main window's sidebar, in display order. The raw text is what the stored
// "MainWindowSelection" holds.
enum class MainWindowSection {
    device,
    tune,
    buttons,
    profiles,
    general,
    about,
};

// The sidebar's groups, in display order.
enum class MainWindowSectionGroup {
    mouse,
    app,
};

// The colour behind a section's tile, by role; `accent` follows the desktop's accent colour.
enum class MainWindowSectionTint {
    accent,
    purple,
    orange,
    pink,
    gray,
    blue,
};

struct MainWindowTintColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const MainWindowTintColor&) const = default;
};

inline constexpr std::array<MainWindowSection, 6> mainWindowSectionAllCases = {
    MainWindowSection::device,   MainWindowSection::tune,    MainWindowSection::buttons,
    MainWindowSection::profiles, MainWindowSection::general, MainWindowSection::about};

inline constexpr std::array<MainWindowSectionGroup, 2> mainWindowSectionGroupAllCases = {MainWindowSectionGroup::mouse,
                                                                                         MainWindowSectionGroup::app};

std::string_view rawValue(MainWindowSection section);
std::string_view title(MainWindowSection section);
// A system symbol name; the widgets draw it.
std::string_view symbolName(MainWindowSection section);
MainWindowSectionTint tint(MainWindowSection section);
MainWindowSectionGroup group(MainWindowSection section);
// The section whose raw text is `raw` (compared exactly); none for any other text.
std::optional<MainWindowSection> mainWindowSectionFromRawValue(std::string_view raw);

std::string_view rawValue(MainWindowSectionGroup group);
std::string_view title(MainWindowSectionGroup group);
// The group's sections in display order.
std::span<const MainWindowSection> sections(MainWindowSectionGroup group);

// The tint's colour (components 0...1); `accentColor` stands for `accent`.
MainWindowTintColor tintColor(MainWindowSectionTint tint, MainWindowTintColor accentColor);
// White or black over `background`: white when white reaches `minimumRatio` of contrast against
// it (relative luminance of sRGB). The sidebar's tiles ask for 3.0.
bool prefersWhiteForeground(MainWindowTintColor background, double minimumRatio);

} // namespace korvel

#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvel {

// What the status item's title shows. The raw text is the stored preference.
enum class MenuBarDisplayMode {
    battery,
    deviceName,
    dpi,
    polling,
    iconOnly,
};

inline constexpr std::array<MenuBarDisplayMode, 5> menuBarDisplayModeAllCases = {
    MenuBarDisplayMode::battery, MenuBarDisplayMode::deviceName, MenuBarDisplayMode::dpi, MenuBarDisplayMode::polling,
    MenuBarDisplayMode::iconOnly};

std::string_view rawValue(MenuBarDisplayMode mode);
// The case of a stored text: the five raw texts, and the older "hidden" for iconOnly; none for
// any other text (compared exactly).
std::optional<MenuBarDisplayMode> menuBarDisplayModeFromStoredValue(std::string_view stored);

} // namespace korvel

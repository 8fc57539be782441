#include "Korvel/profiles/MenuBarDisplayMode.h"

namespace korvel {

std::string_view rawValue(MenuBarDisplayMode mode) {
    switch (mode) {
    case MenuBarDisplayMode::battery: return "battery";
    case MenuBarDisplayMode::deviceName: return "deviceName";
    case MenuBarDisplayMode::dpi: return "dpi";
    case MenuBarDisplayMode::polling: return "polling";
    case MenuBarDisplayMode::iconOnly: return "iconOnly";
    }
    return "";
}

std::optional<MenuBarDisplayMode> menuBarDisplayModeFromStoredValue(std::string_view stored) {
    for (const auto mode : menuBarDisplayModeAllCases) {
        if (rawValue(mode) == stored) return mode;
    }
    // Written by versions that had a hidden title instead of an icon-only one.
    if (stored == "hidden") return MenuBarDisplayMode::iconOnly;
    return std::nullopt;
}

} // namespace korvel

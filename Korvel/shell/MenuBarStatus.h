#pragma once

#include "Korvel/profiles/MenuBarDisplayMode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

class DeviceModel;

// What the status item's texts are computed from, copied from the device model at each refresh.
struct MenuBarStatusValues {
    bool isConnected = false;
    std::optional<int64_t> batteryPercent;
    std::optional<std::string> deviceName;
    std::optional<int64_t> dpi;
    std::optional<int64_t> pollingRateHz;

    static MenuBarStatusValues from(const DeviceModel& device);
    bool operator==(const MenuBarStatusValues&) const = default;
};

struct MenuBarStatusStrings {
    std::string title;
    std::string accessibilityText;
    bool operator==(const MenuBarStatusStrings&) const = default;
};

// The status item's title and accessibility text. A battery level out of 0...100 is shown as
// reported.
MenuBarStatusStrings menuBarStatusStrings(const MenuBarStatusValues& values, MenuBarDisplayMode mode);

// The tray item's tooltip (most tray hosts show no title): "Korvel:" and the title when there is
// one, then the accessibility text on a second line.
std::string statusItemToolTip(const MenuBarStatusStrings& strings);

// "mouse" without a battery level, else "battery:" and the level clamped to 0...100. The image is
// rebuilt only when this key changes.
std::string menuBarImageKey(std::optional<int64_t> batteryPercent);

// The theme symbol for a battery level: "computermouse" without one, else "battery.0" to
// "battery.100".
std::string_view batterySymbolName(std::optional<int64_t> batteryPercent);

// The battery glyph, designed on 22 x 11 points and placed, uniformly scaled and centred, in a
// destination of the given size; y points down. The body is stroked, terminal and level filled.
struct BatteryGlyphGeometry {
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Rect&) const = default;
    };
    Rect body;
    double bodyCornerRadius = 0;
    double bodyLineWidth = 0;
    Rect terminal;
    double terminalCornerRadius = 0;
    // None at level 0.
    std::optional<Rect> level;
    double levelCornerRadius = 0;
};

// None when the destination has no area (nothing is drawn). The level is clamped to 0...100.
std::optional<BatteryGlyphGeometry> batteryGlyphGeometry(int64_t level, double width, double height);

// The status menu, in order.
enum class StatusMenuAction {
    openSettings,
    openLatestDownload,
    reportIssue,
    showRunningAppInFileManager,
    separator,
    quit,
};

struct StatusMenuEntry {
    std::string_view title; // empty for the separator
    // The key pressed with the platform's command modifier; empty for none.
    std::string_view shortcutKey;
    StatusMenuAction action;
};

std::span<const StatusMenuEntry> statusMenuEntries();

} // namespace korvel

/*
 * Turns the device model's connection, battery, name, DPI and polling values into the status
 * item's title and accessibility text, its tooltip, the battery image's cache key and symbol, and
 * the geometry of a drawn battery glyph, and lists the fixed status menu.
 * MenuBarStatusValues::from copies the values once; every other function depends only on its
 * arguments, so they can be called in any order.
 */
#include "Korvel/shell/MenuBarStatus.h"

#include "Korvel/orchestrator/DeviceModel.h"

#include <algorithm>
#include <array>

namespace korvel {

namespace {

// Titles start with a space to sit apart from the item's image. The dash marks a value that cannot
// be shown; the ellipsis marks a battery level still awaited while connected.
constexpr std::string_view emDashTitle = " \u2014";
constexpr std::string_view ellipsisTitle = " \u2026";

int64_t clampedLevel(int64_t level) { return std::clamp<int64_t>(level, 0, 100); }

} // namespace

MenuBarStatusValues MenuBarStatusValues::from(const DeviceModel& device) {
    return MenuBarStatusValues{device.isConnected(), device.batteryPercent(), device.deviceName(), device.dpiValue(),
                               device.pollingRateHz()};
}

MenuBarStatusStrings menuBarStatusStrings(const MenuBarStatusValues& values, MenuBarDisplayMode mode) {
    const bool connected = values.isConnected;
    const bool hasName = values.deviceName && !values.deviceName->empty();
    switch (mode) {
    case MenuBarDisplayMode::battery:
        if (!connected) return {std::string(emDashTitle), "Battery unavailable"};
        if (!values.batteryPercent) return {std::string(ellipsisTitle), "Battery unavailable"};
        // Level 57 gives " 57%" and "Battery 57 percent". The level is not clamped here, so 120
        // shows as " 120%".
        return {" " + std::to_string(*values.batteryPercent) + "%",
                "Battery " + std::to_string(*values.batteryPercent) + " percent"};
    case MenuBarDisplayMode::deviceName:
        if (!connected) return {std::string(emDashTitle), "Device disconnected"};
        if (!hasName) return {std::string(emDashTitle), "Device name unavailable"};
        return {" " + *values.deviceName, "Device " + *values.deviceName};
    case MenuBarDisplayMode::dpi:
        if (!connected || !values.dpi) return {std::string(emDashTitle), "DPI unavailable"};
        return {" " + std::to_string(*values.dpi) + " dpi", "DPI " + std::to_string(*values.dpi)};
    case MenuBarDisplayMode::polling:
        if (!connected || !values.pollingRateHz) return {std::string(emDashTitle), "Polling rate unavailable"};
        return {" " + std::to_string(*values.pollingRateHz) + " Hz",
                "Polling rate " + std::to_string(*values.pollingRateHz) + " hertz"};
    case MenuBarDisplayMode::iconOnly:
        if (!connected) return {"", "No mouse connected"};
        if (!hasName) return {"", "Mouse connected"};
        return {"", "Connected to " + *values.deviceName};
    }
    return {};
}

std::string statusItemToolTip(const MenuBarStatusStrings& strings) {
    // Titles carry their leading space, so " 57%" gives "Korvel: 57%", a newline, then "Battery 57
    // percent". The empty title of icon-only mode gives just "Korvel".
    const std::string head = strings.title.empty() ? "Korvel" : "Korvel:" + strings.title;
    return head + "\n" + strings.accessibilityText;
}

std::string menuBarImageKey(std::optional<int64_t> batteryPercent) {
    if (!batteryPercent) return "mouse";
    // Clamping makes 120 and 100 share the key "battery:100", so the image is not rebuilt between
    // them.
    return "battery:" + std::to_string(clampedLevel(*batteryPercent));
}

std::string_view batterySymbolName(std::optional<int64_t> batteryPercent) {
    if (!batteryPercent) return "computermouse";
    const int64_t level = *batteryPercent;
    // 14 gives battery.0, 15 gives battery.25, 89 gives battery.75 and 90 gives battery.100. A
    // negative level falls to battery.0, and one above 100 to battery.100.
    if (level < 15) return "battery.0";
    if (level < 35) return "battery.25";
    if (level < 65) return "battery.50";
    if (level < 90) return "battery.75";
    return "battery.100";
}

std::optional<BatteryGlyphGeometry> batteryGlyphGeometry(int64_t level, double width, double height) {
    // NaN fails both comparisons too.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    constexpr double designWidth = 22;
    constexpr double designHeight = 11;
    // The smaller ratio keeps the whole 22 x 11 design inside. A 44 x 11 destination gives scale
    // min(2, 1) = 1 and originX (44 - 22) / 2 = 11, centring the glyph horizontally.
    const double scale = std::min(width / designWidth, height / designHeight);
    const double originX = (width - designWidth * scale) / 2;
    const double originY = (height - designHeight * scale) / 2;
    // Designed with y up; every shape is centred vertically, so flipping keeps the numbers.
    const auto place = [&](double x, double yUp, double w, double h) {
        const double yDown = designHeight - yUp - h;
        return BatteryGlyphGeometry::Rect{originX + x * scale, originY + yDown * scale, w * scale, h * scale};
    };
    BatteryGlyphGeometry glyph;
    glyph.body = place(0.75, 0.75, 18, 9.5);
    glyph.bodyCornerRadius = 2 * scale;
    glyph.bodyLineWidth = 1.25 * scale;
    glyph.terminal = place(19.5, 3.25, 1.75, 4.5);
    glyph.terminalCornerRadius = 0.75 * scale;
    // A full bar is 14 design points wide before `place` scales it. Level 50 gives 7, and level 0
    // gives 0, so no level rect is set.
    const double fillWidth = static_cast<double>(clampedLevel(level)) * 14 / 100;
    if (fillWidth > 0) glyph.level = place(2.75, 2.75, fillWidth, 5.5);
    glyph.levelCornerRadius = 1 * scale;
    return glyph;
}

std::span<const StatusMenuEntry> statusMenuEntries() {
    // Static storage keeps the returned span valid for the program's life, and the array order is
    // the menu order.
    static constexpr std::array<StatusMenuEntry, 6> entries{{
        {"Settings\u2026", ",", StatusMenuAction::openSettings},
        {"Download Latest Version\u2026", "", StatusMenuAction::openLatestDownload},
        {"Email Diagnostics\u2026", "", StatusMenuAction::reportIssue},
        {"Show Korvel in File Manager", "", StatusMenuAction::showRunningAppInFileManager},
        {"", "", StatusMenuAction::separator},
        {"Quit Korvel", "q", StatusMenuAction::quit},
    }};
    return entries;
}

} // namespace korvel

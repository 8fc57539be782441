#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/shell/ControlColor.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The user's name of a connection type, shared by the Device page's cards.
std::string connectionTypeLabel(std::string_view connectionType);

// A coloured dot and a short word (drawn in capitals; spoken as given).
struct DeviceStatusPill {
    static constexpr double backgroundOpacity = 0.35;

    std::string title;
    ControlColor color;

    const std::string& accessibilityLabel() const { return title; }
    bool operator==(const DeviceStatusPill&) const = default;
};

// One line of setup state on the card surface.
struct SetupSummaryStrip {
    std::string title;
    std::string detail;
    KorvelSetupState state = KorvelSetupState::waiting;

    std::string symbolName() const { return KorvelSetupStateIndicator::of(state).symbol; }
    ControlColor symbolColor() const { return KorvelSetupStateIndicator::of(state).color; }
    std::string accessibilityLabel() const { return title + ": " + detail; }
    bool operator==(const SetupSummaryStrip&) const = default;
};

// The battery tile. A negative reading is no reading, and shows as unknown everywhere (symbol, value,
// spoken text, bar): a full green battery would hide it.
struct BatteryMetricCard {
    static constexpr const char* caption = "Battery";

    std::optional<int64_t> percent;
    ControlColor tint;

    // The reading, or none when absent or negative.
    std::optional<int64_t> knownPercent() const;
    std::string symbolName() const;
    // The percent in decimal, or an em dash.
    std::string valueText() const;
    bool showsPercentSign() const { return knownPercent().has_value(); }
    std::string accessibilityLabel() const;
    bool operator==(const BatteryMetricCard&) const = default;
};

// The small level bar of the battery tile.
struct BatteryLevelBar {
    static constexpr double width = 44;
    static constexpr double height = 6;
    static constexpr double trackOpacity = 0.18;
    // A low but present charge still shows a sliver.
    static constexpr double minimumFillFraction = 0.06;

    std::optional<int64_t> percent;
    ControlColor tint;

    double fillFraction() const;
    // The fill's width in a bar drawn `drawnWidth` wide.
    double fillWidth(double drawnWidth) const;
    bool operator==(const BatteryLevelBar&) const = default;
};

// A tile of one read-back value (DPI, polling rate).
struct DeviceMetricCard {
    static constexpr const char* confirmedDetail = "Confirmed readback";
    static constexpr const char* unverifiedDetail = "No verified readback";

    std::string label;
    std::string value;
    std::optional<std::string> unit;
    std::string detail;
    std::string systemImage;
    ControlColor tint;

    // The third line, none for a confirmed read-back.
    std::optional<std::string> shownDetail() const;
    std::string accessibilityText() const;
    bool operator==(const DeviceMetricCard&) const = default;
};

// The card of the active mouse: header, target switcher, issue banner, setup strip and the three
// tiles. Every value is recomputed from the models on each call. Main thread only.
class ActiveDeviceCard {
public:
    static constexpr const char* headerSymbol = "computermouse.fill";
    static constexpr double headerSymbolMinimumContrast = 3;

    ActiveDeviceCard(PageEnvironment environment, DeviceInfo device);

    const DeviceInfo& device() const { return device_; }

    std::optional<std::string> activeTargetID() const;
    // A copy of the graph node that stands for the active device, if any.
    std::optional<DeviceGraphNode> displayNode() const;
    std::string title() const;
    std::string identifierText() const;
    std::string connectionLabel() const;
    // The header's second line: connection label and identifier.
    std::string subtitle() const;

    std::vector<DeviceGraphNode> targetNodes() const;
    bool showsTargetSwitcher() const { return targetNodes().size() >= 2; }
    bool showsReceiverMenu() const;
    std::vector<DeviceGraphNode> receiverMenuNodes() const;
    // The runtime error the issue banner explains, when there is one.
    std::optional<std::string> bannerMessage() const;
    // While a Bolt receiver waits for the passkey of a device it pairs, how to enter it: one line
    // under the header that holds the receiver menu.
    std::optional<std::string> pairingPrompt() const;
    // How the last pairing on this mouse's receiver failed, until the next one starts.
    std::optional<std::string> pairingFailure() const;
    std::optional<SetupSummaryStrip> setupStrip() const;

    BatteryMetricCard batteryCard() const;
    DeviceMetricCard dpiCard() const;
    DeviceMetricCard pollingCard() const;

    // Starts the switch to `targetID` in a task of its own; the outcome comes back through the models.
    void requestTargetSwitch(std::string targetID) const;

    // The targets of a graph that holds a receiver: slots by index first, then the rest by name.
    static std::vector<DeviceGraphNode> targetNodes(const std::optional<DeviceGraphResult>& graph);
    static bool showsReceiverMenu(const std::optional<DeviceGraphResult>& graph);
    // The receiver's slots, by index, of the receiver that holds the active target.
    static std::vector<DeviceGraphNode> receiverMenuNodes(const std::optional<DeviceGraphResult>& graph);
    static ControlColor batteryTint(const std::optional<int64_t>& percent);

private:
    PageEnvironment environment_;
    DeviceInfo device_;
};

// The page's content when no mouse is known, with a manual refresh.
class EmptyDeviceCard {
public:
    static constexpr const char* symbol = "computermouse";
    static constexpr const char* title = "No Mouse Detected";
    static constexpr const char* refreshTitle = "Refresh";
    static constexpr const char* refreshSymbol = "arrow.clockwise";

    explicit EmptyDeviceCard(PageEnvironment environment);

    // Device access is asked afresh, and the udev rule looked up when access is unknown.
    std::string explanation() const;
    static std::string explanation(bool isMonitoringActive, bool waitsForDevice);

    // Starts a manual refresh and then a re-probing snapshot, one after the other, in a task of its
    // own; a second call starts a second task.
    void refresh() const;

private:
    PageEnvironment environment_;
};

// One further device in a single row.
struct SecondaryDeviceCard {
    static constexpr const char* symbol = "computermouse";

    DeviceInfo device;

    std::string connectionLabel() const { return connectionTypeLabel(device.connectionType); }
    DeviceStatusPill pill() const;
    std::string accessibilityLabel() const;
};

} // namespace korvel

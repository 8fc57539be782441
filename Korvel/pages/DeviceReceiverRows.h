#pragma once

#include "Korvel/pages/DeviceTabCards.h"
#include "KorvelServices/DeviceGraphNode.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The list of a receiver's targets on the active device card: one row per target with the control
// that says whether it is active, can be made active, or why not.
struct TargetSwitcherCard {
    static constexpr const char* heading = "Devices";
    static constexpr const char* rowSymbol = "computermouse";
    static constexpr const char* useTitle = "Use";
    static constexpr double dividerInset = 42;

    // `controlsNotRead`: a connected slot that was never active, whose features were never read.
    enum class StatusKind { active, use, noControls, controlsNotRead, offline };

    struct StatusControl {
        StatusKind kind = StatusKind::offline;
        // The pill of every kind but `use`.
        std::optional<DeviceStatusPill> pill;
        // "Use " and the node's name, for `use` only.
        std::string buttonAccessibilityLabel;
        bool operator==(const StatusControl&) const = default;
    };

    struct Row {
        DeviceGraphNode node;
        std::string subtitle;
        StatusControl status;
        bool hasDivider = false;
    };

    std::vector<DeviceGraphNode> nodes;
    std::optional<std::string> activeTargetID;
    std::function<void(const std::string& targetID)> onSelect;

    std::vector<Row> rows() const;
    // Slot and product id joined by a middle dot, or "receiver target" without either.
    static std::string subtitle(const DeviceGraphNode& node);
    static StatusControl statusControl(const DeviceGraphNode& node, const std::optional<std::string>& activeTargetID);
};

} // namespace korvel

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// What the system does with a feature; the raw text equals the case name and is the JSON form.
enum class DeviceCapabilityOperation {
    probe,
    enumerate,
    read,
    write,
    events,
};

inline constexpr std::array<DeviceCapabilityOperation, 5> deviceCapabilityOperationAllCases = {
    DeviceCapabilityOperation::probe, DeviceCapabilityOperation::enumerate, DeviceCapabilityOperation::read,
    DeviceCapabilityOperation::write, DeviceCapabilityOperation::events};

constexpr std::string_view rawValue(DeviceCapabilityOperation operation) {
    switch (operation) {
    case DeviceCapabilityOperation::probe: return "probe";
    case DeviceCapabilityOperation::enumerate: return "enumerate";
    case DeviceCapabilityOperation::read: return "read";
    case DeviceCapabilityOperation::write: return "write";
    case DeviceCapabilityOperation::events: return "events";
    }
    return "";
}

// Exact raw text only; none for anything else.
constexpr std::optional<DeviceCapabilityOperation> deviceCapabilityOperationFromRawValue(std::string_view raw) {
    for (auto operation : deviceCapabilityOperationAllCases) {
        if (rawValue(operation) == raw) return operation;
    }
    return std::nullopt;
}

// DeviceCapabilityOperation.parseList: each text trimmed of white space and newlines and lower-cased;
// texts that match no case are dropped, duplicates stay in the given order.
std::vector<DeviceCapabilityOperation> parseDeviceCapabilityOperationList(const std::vector<std::string>& texts);

} // namespace korvel

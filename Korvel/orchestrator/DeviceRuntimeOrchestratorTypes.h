#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

// What identifies the device session the user sees; a change of any field voids the results of
// the session before.
struct DeviceSessionSignature {
    std::optional<std::string> activeTargetID;
    bool isConnected = false;
    std::optional<int64_t> runtimeSessionGeneration;

    bool operator==(const DeviceSessionSignature&) const = default;
};

// The device session a profile apply belongs to, taken by the application state when it binds the
// apply.
struct ProfileApplyContext {
    std::optional<std::string> activeTargetID;
    int64_t deviceSessionEpoch = 0;

    bool operator==(const ProfileApplyContext&) const = default;
};

// The outcome of one target switch. The raw value is the case name; it is also an analytics outcome.
enum class DeviceTargetSelectionOutcome {
    succeeded,
    failed,
    cancelled,
};

std::string_view rawValue(DeviceTargetSelectionOutcome outcome);
// Exactly the three raw values; nothing for any other text.
std::optional<DeviceTargetSelectionOutcome> deviceTargetSelectionOutcome(std::string_view rawValue);

// The outcome of one device refresh; two results are equal when their cases are and, for
// `degraded`, their texts are.
struct DeviceRefreshResult {
    enum class Kind {
        degraded,
        refreshed,
        timedOut,
        cancelled,
    };
    Kind kind = Kind::refreshed;
    std::string reason; // degraded only

    static DeviceRefreshResult degraded(std::string reason) { return {Kind::degraded, std::move(reason)}; }
    static DeviceRefreshResult refreshed() { return {Kind::refreshed, {}}; }
    static DeviceRefreshResult timedOut() { return {Kind::timedOut, {}}; }
    static DeviceRefreshResult cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const DeviceRefreshResult&) const = default;
};

// The refresh indicator of the popover and the main window.
enum class DeviceRefreshFeedbackState {
    idle,
    refreshing,
    refreshed,
    incomplete,
    timedOut,
    cancelled,
};

} // namespace korvel

#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Names of the user's preferences in the per-user preference store. Names only: the values and
// their defaults belong to the code that reads and writes them.
struct UserDefaultsKey {
    UserDefaultsKey() = delete;

    static constexpr std::string_view autoRefreshIntervalSeconds = "AutoRefreshIntervalSeconds";
    static constexpr std::string_view lowBatteryThreshold = "LowBatteryThreshold";
    static constexpr std::string_view lowBatteryNotificationsEnabled = "LowBatteryNotificationsEnabled";
    static constexpr std::string_view showDockIcon = "ShowDockIcon";
    static constexpr std::string_view showMenuBarItem = "ShowMenuBarItem";
    static constexpr std::string_view menuBarDisplayMode = "MenuBarDisplayMode";
    static constexpr std::string_view analyticsEnabled = "AnalyticsEnabled";
    static constexpr std::string_view crashDiagnosticsEnabled = "CrashDiagnosticsEnabled";
    static constexpr std::string_view observabilityNoticeVersion = "ObservabilityNoticeVersion";
    static constexpr std::string_view gestureDistance = "GestureDistance";

    // The parts are joined as given, with no escaping or checks.
    static std::string postHogPurgeRequired(std::string_view bundleIdentifier);
    static std::string postHogPrivacyPolicyVersion(std::string_view bundleIdentifier, std::string_view projectToken);
};

} // namespace korvel

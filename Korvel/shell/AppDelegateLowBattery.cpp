#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "KorvelServices/NotificationService.h"

#include <cstdint>
#include <string>
#include <utility>

namespace korvel {

namespace {

constexpr const char* lowBatteryFallbackDeviceName = "Logitech Mouse";

// Fixed buckets, independent of the user's threshold.
std::string lowBatteryBucket(int64_t percent) {
    if (percent <= 10) return "critical";
    if (percent <= 20) return "low";
    return "warning";
}

} // namespace

// One alert per low-battery episode: an episode ends when the level rises above the threshold or
// the mouse disconnects, and only while alerts are on; a disabled check or an unknown level leaves
// the episode as it is.
void AppDelegate::presentLowBatteryNotificationIfNeeded() {
    // Snapshots only arrive once the application state exists; before that there is nothing to read.
    if (!appState_) return;
    const auto& settings = *appState_->settings();
    const auto& device = *appState_->device();

    if (!settings.lowBatteryNotificationsEnabled()) return;
    if (!device.isConnected()) {
        changes_.assign(hasShownLowBatteryNotification_, false, Field::hasShownLowBatteryNotification);
        return;
    }
    const auto percent = device.batteryPercent();
    if (!percent) return;
    if (*percent > settings.lowBatteryThreshold()) {
        changes_.assign(hasShownLowBatteryNotification_, false, Field::hasShownLowBatteryNotification);
        return;
    }
    if (hasShownLowBatteryNotification_) return;
    changes_.assign(hasShownLowBatteryNotification_, true, Field::hasShownLowBatteryNotification);

    // Recorded when the alert is asked for, whether or not the notification is delivered.
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::batteryBucket, KorvelAnalyticsValue::category(lowBatteryBucket(*percent))},
    };
    const auto event = KorvelAnalyticsEventName::lowBatteryNotificationShown;
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));

    // An empty name is the device's own and is kept.
    std::string deviceName = device.deviceName().value_or(lowBatteryFallbackDeviceName);
    // Posting may wait on the notification server; the snapshot handling does not wait for it.
    // The awaitable holds its own share of the service's centre, not the delegate.
    spawn(notificationService_->sendLowBatteryAlert(*percent, std::move(deviceName)));
}

} // namespace korvel

#pragma once

#include "KorvelServices/NotificationAuthorization.h"
#include "KorvelServices/NotificationAuthorizing.h"
#include "platform/log/Logger.h"
#include "platform/notifications/UserNotificationPosting.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace korvel {

// Reports whether notifications can be shown and posts the "Low Battery" alert. It decides nothing
// about when a battery is low; its callers do. No operation fails: platform errors are logged.
// Each operation holds its own share of the centre and its own logger, so it may outlive the
// service (a bus call can take 10 s).
class NotificationService final : public NotificationAuthorizing {
public:
    // Notifications on the user's session bus.
    NotificationService();
    explicit NotificationService(std::shared_ptr<UserNotificationPosting> center);

    asio::awaitable<NotificationAuthorization> currentAuthorization() override;
    // There is no permission prompt on Linux, so asking reads the current state afresh.
    asio::awaitable<NotificationAuthorization> requestAuthorization() override;
    // Title "Low Battery", body "<name> battery is at <percent>%", identifier "low-battery-<name>", so
    // a newer alert for the same device replaces the older one.
    asio::awaitable<void> sendLowBatteryAlert(int64_t percent, std::string deviceName);

private:
    std::shared_ptr<UserNotificationPosting> center_;
    Logger logger_{"com.velkarin.korvel", "Notifications"};
};

} // namespace korvel

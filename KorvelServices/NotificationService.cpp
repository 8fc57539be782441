#include "KorvelServices/NotificationService.h"

#include "platform/notifications/DBusNotificationCenter.h"

#include <fmt/format.h>

namespace korvel {

NotificationService::NotificationService() : NotificationService(std::make_shared<DBusNotificationCenter>()) {}

NotificationService::NotificationService(std::shared_ptr<UserNotificationPosting> center)
    : center_(std::move(center)) {}

asio::awaitable<NotificationAuthorization> NotificationService::currentAuthorization() {
    bool available = false;
    try {
        available = co_await center_->isAvailable();
    } catch (const std::exception& error) {
        logger_.error("Notification server check failed: {}", error.what());
    }
    co_return available ? NotificationAuthorization::authorized : NotificationAuthorization::unavailable;
}

asio::awaitable<NotificationAuthorization> NotificationService::requestAuthorization() {
    const auto authorization = co_await currentAuthorization();
    co_return authorization;
}

asio::awaitable<void> NotificationService::sendLowBatteryAlert(int64_t percent, std::string deviceName) {
    const auto authorization = co_await requestAuthorization();
    if (authorization != NotificationAuthorization::authorized) {
        logger_.info("Low-battery alert skipped, authorization={}", caseName(authorization));
        co_return;
    }
    UserNotification alert;
    alert.identifier = "low-battery-" + deviceName;
    alert.title = "Low Battery";
    alert.body = fmt::format("{} battery is at {}%", deviceName, percent);
    alert.playsDefaultSound = true;
    try {
        co_await center_->post(std::move(alert));
    } catch (const std::exception& error) {
        logger_.error("Low-battery alert failed: {}", error.what());
    }
    co_return;
}

} // namespace korvel

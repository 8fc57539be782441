/*
 * Turns the notification centre's availability into a NotificationAuthorization and posts
 * low-battery alerts through it. The member functions are plain functions that hand the centre and
 * logger to free coroutines, so each returned awaitable holds its own copies of both and does not
 * refer back to the service. Errors from the centre are caught and logged rather than passed to
 * the caller.
 */
#include "KorvelServices/NotificationService.h"

#include "platform/notifications/DBusNotificationCenter.h"

#include <fmt/format.h>

namespace korvel {

namespace {

// The operations take their centre and logger by value: a bus call may take 10 s, and the service
// may be gone when it returns.
asio::awaitable<NotificationAuthorization> authorizationOf(std::shared_ptr<UserNotificationPosting> center,
                                                           Logger logger) {
    bool available = false;
    try {
        // A thrown check leaves `available` false, so the answer is `unavailable`.
        available = co_await center->isAvailable();
    } catch (const std::exception& error) {
        logger.error("Notification server check failed: {}", error.what());
    }
    co_return available ? NotificationAuthorization::authorized : NotificationAuthorization::unavailable;
}

asio::awaitable<void> sendAlert(std::shared_ptr<UserNotificationPosting> center, Logger logger, int64_t percent,
                                std::string deviceName) {
    // Availability is checked again for every alert; any answer but `authorized` only logs and
    // drops the alert.
    const auto authorization = co_await authorizationOf(center, logger);
    if (authorization != NotificationAuthorization::authorized) {
        logger.info("Low-battery alert skipped, authorization={}", caseName(authorization));
        co_return;
    }
    UserNotification alert;
    // The device name is used as given in the identifier and the body, e.g. "Mouse" at 15 gives
    // "low-battery-Mouse" and "Mouse battery is at 15%".
    alert.identifier = "low-battery-" + deviceName;
    alert.title = "Low Battery";
    alert.body = fmt::format("{} battery is at {}%", deviceName, percent);
    alert.playsDefaultSound = true;
    try {
        // A failed post is logged and the coroutine ends normally.
        co_await center->post(std::move(alert));
    } catch (const std::exception& error) {
        logger.error("Low-battery alert failed: {}", error.what());
    }
    co_return;
}

} // namespace

NotificationService::NotificationService() : NotificationService(std::make_shared<DBusNotificationCenter>()) {}

NotificationService::NotificationService(std::shared_ptr<UserNotificationPosting> center)
    : center_(std::move(center)) {}

asio::awaitable<NotificationAuthorization> NotificationService::currentAuthorization() {
    return authorizationOf(center_, logger_);
}

asio::awaitable<NotificationAuthorization> NotificationService::requestAuthorization() {
    return authorizationOf(center_, logger_);
}

asio::awaitable<void> NotificationService::sendLowBatteryAlert(int64_t percent, std::string deviceName) {
    return sendAlert(center_, logger_, percent, std::move(deviceName));
}

} // namespace korvel

/*
 * Test double for notification posting. Every method takes one mutex, so tests may query it from
 * other threads. isAvailable counts each check and returns the flag the test set. post either
 * throws the pending failure and clears it, or records the notification.
 */
#include "platform/notifications/InMemoryNotificationCenter.h"

#include "platform/notifications/UserNotificationError.h"

namespace korvel {

asio::awaitable<bool> InMemoryNotificationCenter::isAvailable() {
    std::lock_guard lock(mutex_);
    ++availabilityChecks_;
    co_return available_;
}

asio::awaitable<void> InMemoryNotificationCenter::post(UserNotification notification) {
    std::lock_guard lock(mutex_);
    if (nextFailure_) {
        const std::string message = *nextFailure_;
        // The failure is cleared before throwing, so only one post fails and the next one is
        // recorded normally.
        nextFailure_.reset();
        throw UserNotificationError(message);
    }
    posted_.push_back(std::move(notification));
    co_return;
}

void InMemoryNotificationCenter::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void InMemoryNotificationCenter::failNextPost(std::string message) {
    std::lock_guard lock(mutex_);
    nextFailure_ = std::move(message);
}

std::vector<UserNotification> InMemoryNotificationCenter::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

int InMemoryNotificationCenter::availabilityChecks() const {
    std::lock_guard lock(mutex_);
    return availabilityChecks_;
}

} // namespace korvel

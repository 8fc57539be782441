#pragma once

#include "platform/notifications/UserNotification.h"

#include <asio/awaitable.hpp>

namespace korvel {

// Posts desktop notifications. There is no permission to ask for: notifications work whenever a
// notification server is there.
class UserNotificationPosting {
public:
    virtual ~UserNotificationPosting() = default;

    // Whether a notification server answers now. Never throws.
    virtual asio::awaitable<bool> isAvailable() = 0;
    // Shows the notification at once; throws UserNotificationError when it could not be delivered.
    virtual asio::awaitable<void> post(UserNotification notification) = 0;
};

} // namespace korvel

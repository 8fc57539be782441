#pragma once

#include "KorvelServices/NotificationAuthorization.h"

#include <asio/awaitable.hpp>

namespace korvel {

// Reads and asks for the permission to show the user notifications. Never fails its caller.
class NotificationAuthorizing {
public:
    virtual ~NotificationAuthorizing() = default;

    virtual asio::awaitable<NotificationAuthorization> currentAuthorization() = 0;
    // Answers with the state that holds afterwards.
    virtual asio::awaitable<NotificationAuthorization> requestAuthorization() = 0;
};

} // namespace korvel

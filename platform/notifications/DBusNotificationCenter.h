#pragma once

#include "platform/notifications/UserNotificationPosting.h"

#include <memory>
#include <string>

namespace korvel {

// Desktop notifications over D-Bus (org.freedesktop.Notifications) through sd-bus. Bus calls block,
// so they run on a thread of the centre's own; callers only suspend. The server's id of each
// identifier is kept and passed as replaces_id, so a newer alert replaces the older one on screen.
class DBusNotificationCenter final : public UserNotificationPosting {
public:
    // An empty address means the user's session bus. Nothing connects before the first call.
    explicit DBusNotificationCenter(std::string busAddress = {}, std::string applicationName = "Korvel");
    ~DBusNotificationCenter() override;

    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    asio::awaitable<bool> isAvailable() override;
    asio::awaitable<void> post(UserNotification notification) override;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

} // namespace korvel

#pragma once

#include "platform/notifications/UserNotificationPosting.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Records posted notifications; availability and failures are set by the test.
class InMemoryNotificationCenter final : public UserNotificationPosting {
public:
    explicit InMemoryNotificationCenter(bool available = true) : available_(available) {}

    asio::awaitable<bool> isAvailable() override;
    asio::awaitable<void> post(UserNotification notification) override;

    void setAvailable(bool available);
    // The next post throws UserNotificationError with this text and records nothing.
    void failNextPost(std::string message);
    std::vector<UserNotification> posted() const;
    int availabilityChecks() const;

private:
    mutable std::mutex mutex_;
    bool available_;
    int availabilityChecks_ = 0;
    std::optional<std::string> nextFailure_;
    std::vector<UserNotification> posted_;
};

} // namespace korvel

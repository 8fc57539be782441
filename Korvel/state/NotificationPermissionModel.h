#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/NotificationAuthorization.h"
#include "KorvelServices/NotificationAuthorizing.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace korvel {

// The user's permission for the application's notifications, as the general pane shows it.
// Main thread only.
class NotificationPermissionModel {
public:
    enum class Field { authorization };
    using OpenURL = std::function<void(const std::string& url)>;

    // `bundleIdentifier` names the application in the notification settings address.
    NotificationPermissionModel(std::shared_ptr<NotificationAuthorizing> service, OpenURL openURL,
                                std::string bundleIdentifier);

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    NotificationAuthorization authorization() const { return authorization_; }

    asio::awaitable<void> refresh();
    asio::awaitable<void> requestAuthorization();
    void openSystemSettings();

    // The settings address for an application id; an empty id names "com.velkarin.korvel".
    static std::string systemSettingsURL(const std::string& bundleIdentifier);

private:
    void setAuthorization(NotificationAuthorization authorization);

    ChangeNotifier<Field> changes_;
    NotificationAuthorization authorization_ = NotificationAuthorization::notDetermined;
    std::shared_ptr<NotificationAuthorizing> service_;
    OpenURL openURL_;
    std::string bundleIdentifier_;
};

} // namespace korvel

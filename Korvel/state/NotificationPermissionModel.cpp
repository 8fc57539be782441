#include "Korvel/state/NotificationPermissionModel.h"

#include <utility>

namespace korvel {

NotificationPermissionModel::NotificationPermissionModel(std::shared_ptr<NotificationAuthorizing> service,
                                                         OpenURL openURL, std::string bundleIdentifier)
    : service_(std::move(service)),
      openURL_(std::move(openURL)),
      bundleIdentifier_(std::move(bundleIdentifier)) {}

asio::awaitable<void> NotificationPermissionModel::refresh() {
    const auto current = co_await service_->currentAuthorization();
    setAuthorization(current);
}

asio::awaitable<void> NotificationPermissionModel::requestAuthorization() {
    // The service answers with the state that holds afterwards: a refusal is a state, never an error.
    const auto answered = co_await service_->requestAuthorization();
    setAuthorization(answered);
}

void NotificationPermissionModel::openSystemSettings() {
    // Nothing is read back: the pane refreshes the state when it is next shown.
    openURL_(systemSettingsURL(bundleIdentifier_));
}

std::string NotificationPermissionModel::systemSettingsURL(const std::string& bundleIdentifier) {
    return "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=" +
           (bundleIdentifier.empty() ? std::string("com.velkarin.korvel") : bundleIdentifier);
}

void NotificationPermissionModel::setAuthorization(NotificationAuthorization authorization) {
    changes_.assign(authorization_, authorization, Field::authorization);
}

} // namespace korvel
